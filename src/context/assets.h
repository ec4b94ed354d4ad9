#pragma once
// The shell's asset interface over the compiled-in record: decompressing get, iteration, page hashes.

#include "context/asset_record.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kadenza::context {

class Assets {
public:
    explicit Assets(AssetRecord record) : m_record(record) { }

    void setup() { }

    // The decoded bytes as a new buffer; nothing for an absent key or a stored asset that fails to decode.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    void for_each(std::function<void(std::string_view key, std::span<std::uint8_t const> stored)> const&) const;

    // The hashes for every page, then those listed for this page.
    std::vector<CspHash> hashes_for(std::string_view page) const;

    AssetRecord const& record() const { return m_record; }

private:
    AssetRecord m_record;
};

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<std::uint8_t const> stored);

}
