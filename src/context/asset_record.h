#pragma once
// The page's assets as compiled in: brotli-compressed bytes keyed by their path ("/index.html"),
// found through a perfect hash built at build time, plus the content-security hashes of the page.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kadenza::context {

// FNV-1a over the key, seeded: the generator and the look-up must agree on it.
constexpr std::uint64_t asset_key_hash(std::uint64_t seed, std::string_view key)
{
    std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

struct AssetEntry {
    std::string_view key;
    std::span<std::uint8_t const> stored; // brotli-compressed
};

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

class AssetTable {
public:
    constexpr AssetTable(std::uint64_t seed, std::span<Displacement const> displacements, std::span<AssetEntry const> entries)
        : m_seed(seed)
        , m_displacements(displacements)
        , m_entries(entries)
    {
    }

    // One hash, one slot, one byte-for-byte comparison.
    std::optional<std::span<std::uint8_t const>> find(std::string_view key) const
    {
        if (m_entries.empty() || m_displacements.empty())
            return std::nullopt;
        auto const& entry = m_entries[slot_for(m_seed, m_displacements, m_entries.size(), key)];
        if (entry.key != key)
            return std::nullopt;
        return entry.stored;
    }

    std::span<AssetEntry const> entries() const { return m_entries; }

    static constexpr std::size_t slot_for(std::uint64_t seed, std::span<Displacement const> displacements, std::size_t size, std::string_view key)
    {
        std::uint64_t h = asset_key_hash(seed, key);
        auto g = static_cast<std::uint32_t>(h >> 32);
        auto f1 = static_cast<std::uint32_t>(h);
        auto f2 = static_cast<std::uint32_t>((h >> 16) ^ (h << 7));
        auto const& d = displacements[g % displacements.size()];
        return (std::uint64_t(d.d2) + std::uint64_t(f1) * d.d1 + f2) % size;
    }

private:
    std::uint64_t m_seed;
    std::span<Displacement const> m_displacements;
    std::span<AssetEntry const> m_entries;
};

enum class CspHashKind { Script, Style };

struct CspHash {
    CspHashKind kind;
    std::string_view value; // "'sha256-…'"
};

struct PageHashes {
    std::string_view page;
    std::span<CspHash const> hashes;
};

struct AssetRecord {
    AssetTable const* assets;
    std::span<CspHash const> global_hashes;
    std::span<PageHashes const> page_hashes; // looked up by page key; empty here
};

// The generated record of this build (made by tools/asset_gen from the page build).
AssetRecord generated_asset_record();

}
