// Build-time tool: turns the page build folder into a C++ source holding the brotli-compressed
// assets, a perfect-hash table over their keys and the content-security hash of the script.
//
// usage: asset_gen <page build dir> <output .cpp> <script key>

#include "context/asset_record.h"

#include <algorithm>
#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sodium.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kadenza::context::AssetTable;
using kadenza::context::Displacement;

namespace {

struct Asset {
    std::string key;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> stored;
};

std::vector<std::uint8_t> read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::vector<std::uint8_t> compress(std::vector<std::uint8_t> const& raw)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 64);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size, out.data())) {
        std::cerr << "asset_gen: brotli compression failed\n";
        std::exit(1);
    }
    out.resize(size);
    return out;
}

std::string script_hash(std::vector<std::uint8_t> const& script)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, script.data(), script.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

// Finds a seed and displacements that place every key in its own slot.
struct PerfectHash {
    std::uint64_t seed;
    std::vector<Displacement> displacements;
    std::vector<std::size_t> order; // slot -> asset index
};

PerfectHash build_hash(std::vector<Asset> const& assets)
{
    std::size_t n = assets.size();
    std::size_t buckets = std::max<std::size_t>(1, (n + 3) / 4);
    for (std::uint64_t seed = 1; seed < 100000; ++seed) {
        std::vector<Displacement> displacements(buckets, Displacement { 1, 0 });
        std::vector<int> taken(n, -1);
        bool placed_all = true;
        // Each bucket gets the first displacement pair that puts all its keys in free slots.
        for (std::size_t b = 0; b < buckets && placed_all; ++b) {
            std::vector<std::size_t> members;
            for (std::size_t i = 0; i < n; ++i) {
                auto g = static_cast<std::uint32_t>(kadenza::context::asset_key_hash(seed, assets[i].key) >> 32);
                if (g % buckets == b)
                    members.push_back(i);
            }
            bool found = false;
            for (std::uint32_t d1 = 1; d1 < 64 && !found; ++d1) {
                for (std::uint32_t d2 = 0; d2 < 64 && !found; ++d2) {
                    displacements[b] = { d1, d2 };
                    std::vector<std::size_t> slots;
                    bool ok = true;
                    for (auto i : members) {
                        auto s = AssetTable::slot_for(seed, displacements, n, assets[i].key);
                        if (taken[s] != -1 || std::find(slots.begin(), slots.end(), s) != slots.end()) {
                            ok = false;
                            break;
                        }
                        slots.push_back(s);
                    }
                    if (!ok)
                        continue;
                    for (std::size_t k = 0; k < members.size(); ++k)
                        taken[slots[k]] = static_cast<int>(members[k]);
                    found = true;
                }
            }
            placed_all = found;
        }
        if (!placed_all)
            continue;
        PerfectHash hash { seed, displacements, {} };
        for (auto t : taken)
            hash.order.push_back(static_cast<std::size_t>(t));
        return hash;
    }
    std::cerr << "asset_gen: no perfect hash found\n";
    std::exit(1);
}

std::string escape(std::string const& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: asset_gen <page build dir> <output .cpp> <script key>\n";
        return 2;
    }
    if (sodium_init() < 0)
        return 1;
    fs::path dist = argv[1];
    std::string script_key = argv[3];

    std::vector<Asset> assets;
    for (auto const& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file())
            continue;
        Asset asset;
        asset.key = "/" + fs::relative(entry.path(), dist).generic_string();
        asset.raw = read_file(entry.path());
        asset.stored = compress(asset.raw);
        assets.push_back(std::move(asset));
    }
    std::sort(assets.begin(), assets.end(), [](auto const& a, auto const& b) { return a.key < b.key; });
    auto script = std::find_if(assets.begin(), assets.end(), [&](auto const& a) { return a.key == script_key; });
    if (script == assets.end()) {
        std::cerr << "asset_gen: the page build has no " << script_key << "\n";
        return 1;
    }
    auto hash = build_hash(assets);

    std::ostringstream out;
    out << "// Generated by tools/asset_gen from the page build; do not edit.\n";
    out << "#include \"context/asset_record.h\"\n\nnamespace kadenza::context {\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].key << ": " << assets[i].raw.size() << " bytes decoded\n";
        out << "constexpr std::uint8_t asset_" << i << "[] = {";
        for (std::size_t k = 0; k < assets[i].stored.size(); ++k) {
            if (k % 24 == 0)
                out << "\n";
            out << int(assets[i].stored[k]) << ",";
        }
        out << "\n};\n\n";
    }
    out << "constexpr Displacement displacements[] = {";
    for (auto d : hash.displacements)
        out << "{" << d.d1 << "u, " << d.d2 << "u},";
    out << "};\n\nconstexpr AssetEntry entries[] = {\n";
    for (auto index : hash.order)
        out << "    {\"" << escape(assets[index].key) << "\", asset_" << index << "},\n";
    out << "};\n\nconstexpr AssetTable table(" << hash.seed << "ull, displacements, entries);\n\n";
    out << "constexpr CspHash global_hashes[] = {{CspHashKind::Script, \"" << script_hash(script->raw) << "\"}};\n\n";
    out << "}\n\nAssetRecord generated_asset_record()\n{\n    return AssetRecord { &table, global_hashes, {} };\n}\n\n}\n";

    std::string text = out.str();
    fs::path target = argv[2];
    // Only touch the output when it changes, so an unchanged page does not rebuild the executable.
    if (fs::exists(target)) {
        auto existing = read_file(target);
        if (std::string(existing.begin(), existing.end()) == text)
            return 0;
    }
    std::ofstream(target, std::ios::binary) << text;
    return 0;
}
