// The embedded asset table, its decoding get, and how the application scheme serves from it.

#include "context/assets.h"
#include "shell/window/asset_serving.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace kadenza;
using context::Assets;

namespace {

// Wraps the generated asset record once, so every test reads the same table.
Assets const& assets()
{
    static Assets table(context::generated_asset_record());
    return table;
}

// Copies the bytes into a string one for one, with no decoding.
std::string text_of(std::vector<std::uint8_t> const& bytes) { return { bytes.begin(), bytes.end() }; }

// Forms a CSP hash source: the SHA-256 of the bytes in standard padded Base64, quoted as
// 'sha256-…'. A 32-byte digest gives 44 characters, and with the 8-character opening and the
// closing quote the total is 53. That is the length the hash test expects.
std::string sha256_source(std::span<std::uint8_t const> bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    // sodium_base64_ENCODED_LEN leaves room for the terminating NUL that sodium_bin2base64 writes,
    // so b64 can be appended as a C string.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

}

// Collects every key through for_each and sorts them, so the check does not depend on the table's
// iteration order.
TEST(AssetTable, HoldsExactlyThePageFiles)
{
    std::vector<std::string> keys;
    assets().for_each([&](std::string_view key, std::span<std::uint8_t const>) { keys.emplace_back(key); });
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string> { "/assets/index-DpIFPhRw.js", "/assets/index-m5sTGRyV.css", "/icon.svg", "/index.html" }));
}

// get returns the decoded bytes of a present key (496 for the document). It returns an empty
// result for an absent key, for a key without the leading slash, and for the empty key.
TEST(AssetTable, GetDecodesAndMissesCleanly)
{
    auto document = assets().get("/index.html");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->size(), 496u);
    EXPECT_TRUE(text_of(*document).starts_with("<!doctype html>"));
    EXPECT_FALSE(assets().get("/missing.html"));
    EXPECT_FALSE(assets().get("index.html")); // keys begin with "/"
    EXPECT_FALSE(assets().get(""));
}

// The document's one script hash must equal the hash of the decoded script, not of the stored
// bytes. The stored form is under half the decoded size because it is Brotli-compressed, as the
// last test shows by decoding it. The record itself holds no per-page hashes.
TEST(AssetTable, ScriptHashIsOverTheDecodedScript)
{
    auto hashes = assets().hashes_for("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].kind, context::CspHashKind::Script);
    EXPECT_EQ(hashes[0].value.size(), 53u);
    auto script = assets().get("/assets/index-DpIFPhRw.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(hashes[0].value, sha256_source(*script));
    auto stored = assets().record().assets->find("/assets/index-DpIFPhRw.js");
    ASSERT_TRUE(stored);
    EXPECT_NE(hashes[0].value, sha256_source(*stored));
    EXPECT_LT(stored->size(), script->size() / 2);
    EXPECT_TRUE(assets().record().page_hashes.empty());
}

TEST(AssetServing, FallbacksAndContentTypes)
{
    // The document is read once here to compare against the body served for an unknown path.
    auto document = text_of(*assets().get("/index.html"));
    struct Case {
        char const* path;
        char const* key;
        char const* type;
    };
    // The root, the empty path and the extensionless "/index" all resolve to the document.
    // Percent-escapes are decoded before lookup, so the escaped first letter still reaches the
    // script.
    Case const cases[] = {
        { "/", "/index.html", "text/html" },
        { "", "/index.html", "text/html" },
        { "/index", "/index.html", "text/html" },
        { "/index.html", "/index.html", "text/html" },
        { "/icon.svg", "/icon.svg", "image/svg+xml" },
        { "/assets/index-m5sTGRyV.css", "/assets/index-m5sTGRyV.css", "text/css" },
        { "/assets/index-DpIFPhRw.js", "/assets/index-DpIFPhRw.js", "text/javascript" },
        { "/%61ssets/index-DpIFPhRw.js", "/assets/index-DpIFPhRw.js", "text/javascript" },
        // Anything unknown serves the document; its doctype wins over the requested extension.
        { "/missing.png", "/index.html", "text/html" },
        { "/missing.js", "/index.html", "text/html" },
        { "/nested/deeper/page", "/index.html", "text/html" },
    };
    for (auto const& c : cases) {
        auto served = shell::serve_asset(assets(), c.path);
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
    }
    // value() throws if serving failed, so this line also requires "/missing" to be served.
    EXPECT_EQ(text_of(shell::serve_asset(assets(), "/missing").value().bytes), document);
}

TEST(AssetServing, IconIsSvgThoughItBeginsAsXml)
{
    // The icon begins with an XML declaration, yet its .svg path decides the type. The same bytes
    // under a .xml path are typed text/xml.
    auto served = shell::serve_asset(assets(), "/icon.svg");
    ASSERT_TRUE(served);
    EXPECT_TRUE(text_of(served->bytes).starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "))
        << text_of(served->bytes).substr(0, 80);
    EXPECT_EQ(served->content_type, "image/svg+xml");
    EXPECT_EQ(shell::content_type_for("/icon.xml", served->bytes), "text/xml");
}

TEST(AssetServing, ContentTypeRules)
{
    // Turns each literal into the byte vector that content_type_for takes.
    auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    struct Case {
        char const* path;
        char const* content;
        char const* type;
    };
    // Recognised content wins over the extension: a doctype gives text/html even for .txt, and PNG
    // bytes give image/png under .css. Otherwise the extension decides, and an unknown or missing
    // extension falls back to text/html. An empty .bin gives application/octet-stream.
    Case const cases[] = {
        { "a.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml" },
        { "a.xml", "<?xml version=\"1.0\"?><x/>", "text/xml" },
        { "a.css", "body{}", "text/css" },
        { "a.less", "a{}", "text/css" },
        { "a.mjs", "export {}", "text/javascript" },
        { "a.json", "{}", "application/json" },
        { "a.jsonld", "{}", "application/ld+json" },
        { "a.csv", "a,b", "text/csv" },
        { "a.ico", "ico", "image/vnd.microsoft.icon" },
        { "a.rtf", "{\\rtf1}", "application/rtf" },
        { "a.txt", "hello", "text/plain" },
        { "a.unknown", "hello", "text/html" },
        { "noextension", "hello", "text/html" },
        { "a.txt", "<!DOCTYPE html><p>", "text/html" },
        { "a.bin", "", "application/octet-stream" },
        { "a.css", "\x89PNG\r\n\x1a\n....", "image/png" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::content_type_for(c.path, bytes(c.content)), c.type) << c.path;
}

TEST(AssetServing, HostilePathsNeverCrash)
{
    // Malformed and NUL escapes, invalid bytes, traversal attempts, a 100000-byte path and a
    // double slash must each be served as the document.
    std::string const paths[] = { "%", "%Z", "%ZZ", "/%FF%FE%00", "/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
        std::string(100000, 'a'), "/\xff\xfe", "//", "/index.html%00.png" };
    for (auto const& path : paths) {
        auto served = shell::serve_asset(assets(), path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, "/index.html");
    }
}

// Builds a two-entry table whose second asset does not decode. get must refuse that asset, and
// serve_asset must fall back to the document as it does for a missing key.
TEST(AssetServing, UndecodableAssetCountsAsMissing)
{
    static constexpr std::uint8_t garbage[] = { 0xff, 0xff, 0xff, 0x00, 0x12 };
    auto good = assets().record().assets->find("/index.html").value();
    static std::vector<context::AssetEntry> entries;
    entries = { { "/index.html", good }, { "/broken.js", garbage } };
    // Try seeds until both keys land in separate slots of a two-entry table.
    for (std::uint64_t seed = 1; seed < 1000; ++seed) {
        // A single displacement pair. The test only needs slot_for to send the two keys to
        // different slots.
        static constexpr context::Displacement d[] = { { 1, 0 } };
        auto a = context::AssetTable::slot_for(seed, d, 2, "/index.html");
        auto b = context::AssetTable::slot_for(seed, d, 2, "/broken.js");
        if (a == b)
            continue;
        // Entries are laid out by slot, so when the document's key lands in slot 1 the two entries
        // swap places.
        if (a == 1)
            std::swap(entries[0], entries[1]);
        static std::optional<context::AssetTable> table;
        table.emplace(seed, d, entries);
        // The record carries only the asset table, with both other fields empty.
        Assets broken(context::AssetRecord { &*table, {}, {} });
        EXPECT_FALSE(broken.get("/broken.js"));
        EXPECT_TRUE(broken.get("/index.html"));
        auto served = shell::serve_asset(broken, "/broken.js");
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, "/index.html");
        // The return ends the test at the first seed that separates the keys. Falling out of the
        // loop means no seed did.
        return;
    }
    FAIL() << "no seed separates the two keys";
}

TEST(AssetServing, TruncatedBrotliIsRejected)
{
    auto stored = assets().record().assets->find("/assets/index-DpIFPhRw.js").value();
    // Half of the stored script must fail to decode, while the full stored bytes decode.
    EXPECT_FALSE(context::brotli_decode(stored.first(stored.size() / 2)));
    EXPECT_TRUE(context::brotli_decode(stored));
}
