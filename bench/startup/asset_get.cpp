// Benchmark: decoding the page script out of the embedded asset table, as every page load does.
#include "context/assets.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

// Times 200 lookups of one script through the asset table's get and prints the median time with
// the returned size and the size stored in the record.
int main()
{
    kadenza::context::Assets assets(kadenza::context::generated_asset_record());
    std::vector<double> samples;
    std::size_t size = 0;
    for (int i = 0; i < 200; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto script = assets.get("/assets/index-DpIFPhRw.js");
        auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        size = script ? script->size() : 0;
        samples.push_back(elapsed);
    }
    // After sorting, the middle element is the median; with 200 samples that is index 100, the
    // upper of the two middle values.
    std::sort(samples.begin(), samples.end());
    auto stored = assets.record().assets->find("/assets/index-DpIFPhRw.js")->size();
    std::printf("asset get /assets/index-DpIFPhRw.js: %zu bytes decoded from %zu stored, median %.1f us (200 runs)\n", size, stored,
        samples[samples.size() / 2]);
}
