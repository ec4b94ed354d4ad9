/*
 * Reads the compiled-in assets. Assets::get finds a key in the record's AssetTable and passes the
 * stored bytes to brotli_decode, which returns a new decoded vector. for_each hands out the
 * entries still compressed, and hashes_for collects the CSP hashes that apply to a page.
 */
#include "context/assets.h"

#include <brotli/decode.h>
#include <memory>

namespace kadenza::context {

namespace {
// Output is drained this many bytes per decoder call, through a buffer on the stack.
constexpr std::size_t kChunk = 4096;
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<std::uint8_t const> stored)
{
    // The deleter releases the decoder on every return path, including the error paths.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;

    std::vector<std::uint8_t> out;
    // The compressed size is only a starting capacity; the vector grows as output arrives.
    out.reserve(stored.size());
    std::uint8_t buffer[kChunk];
    std::size_t available_in = stored.size();
    std::uint8_t const* next_in = stored.data();
    for (;;) {
        std::size_t available_out = kChunk;
        std::uint8_t* next_out = buffer;
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Bytes written before a failure are appended too, but the function then returns nothing,
        // so they are dropped.
        out.insert(out.end(), buffer, next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return out;
        // A full buffer means more output is pending, so the loop runs again with an empty buffer;
        // any other result, including needing more input after all of it was consumed, ends in
        // nothing.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // Truncated input or corrupt data: treated as a missing asset.
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> Assets::get(std::string_view key) const
{
    // A record with no table behaves as if every key were absent.
    if (!m_record.assets)
        return std::nullopt;
    auto stored = m_record.assets->find(key);
    if (!stored)
        return std::nullopt;
    return brotli_decode(*stored);
}

void Assets::for_each(std::function<void(std::string_view, std::span<std::uint8_t const>)> const& visit) const
{
    if (!m_record.assets)
        return;
    for (auto const& entry : m_record.assets->entries())
        visit(entry.key, entry.stored);
}

std::vector<CspHash> Assets::hashes_for(std::string_view page) const
{
    std::vector<CspHash> hashes(m_record.global_hashes.begin(), m_record.global_hashes.end());
    for (auto const& entry : m_record.page_hashes) {
        if (entry.page == page)
            hashes.insert(hashes.end(), entry.hashes.begin(), entry.hashes.end());
    }
    return hashes;
}

}
