// Signatures made by the real minisign tool, in both of its formats, checked by our verifier.

#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/minisign.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace kadenza::updater;
using namespace updater_test;

namespace {

// Adapts the test's byte buffer to the read-only span that verify_release takes, without copying
// the bytes.
std::span<std::uint8_t const> as_bytes(Bytes const& b) { return { b.data(), b.size() }; }

// Replaces line `index` (0-based) of a minisign text.
std::string with_line(std::string const& text, std::size_t index, std::string const& line)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on '\n'; a last line without a newline is still kept, and the loop stops at the end
    // of the text, so a trailing newline adds no empty line.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // at throws std::out_of_range for an index past the last line, which fails the test instead of
    // indexing past the vector.
    lines.at(index) = line;
    std::string out;
    // Every line is written back with its own '\n', so the result ends in one even when the input
    // did not.
    for (auto const& l : lines)
        out += l + "\n";
    return out;
}

// Skips `index` lines by finding each newline in turn, then returns that line without its '\n'.
std::string line_of(std::string const& text, std::size_t index)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

class Minisign : public ::testing::Test {
protected:
    // Both keys live in one folder. `key` signs both files; `other` is only used to verify against
    // the wrong key. The third argument of minisign_sign picks the legacy format, and only the
    // pre-hashed file gets an explicit trusted comment.
    void SetUp() override
    {
        key = make_minisign_key(dir.path(), "release");
        other = make_minisign_key(dir.path(), "other");
        archive_path = dir / "release.tar.gz";
        write_file(archive_path, "not really an archive, but bytes all the same\n");
        archive = read_file(archive_path);
        prehashed = minisign_sign(key, archive_path, false, "timestamp:1700000000\tfile:release.tar.gz");
        legacy = minisign_sign(key, archive_path, true);
    }

    // Hands verify_release the Base64 of the whole signature file and checks it against `with`, or
    // else `key`. The result is folded into one string, "ok" or the error message, so each
    // expectation compares a single value.
    std::string verify(Bytes const& data, std::string const& signature_file, MinisignKey const* with = nullptr)
    {
        auto result = verify_release(as_bytes(data), (with ? *with : key).public_setting(), base64(signature_file));
        return result ? "ok" : result.error();
    }

    TempDir dir;
    MinisignKey key, other;
    std::filesystem::path archive_path;
    Bytes archive;
    std::string prehashed, legacy;
};

}

TEST_F(Minisign, TheKeySettingHasThePublishedShape)
{
    // Two lines; the comment names the key id in hexadecimal (without leading zeros), so 113 or 114 bytes.
    auto file = read_text(key.public_file);
    EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
    // 56 is the Base64 length of the 42 bytes of a minisign public key (2 algorithm bytes, 8
    // key-id bytes, 32 key bytes); 42 is a multiple of 3, so there is no padding.
    EXPECT_EQ(line_of(file, 1).size(), 56u);
    // The setting is Base64 of the whole key file: 113 and 114 bytes both round up to 38 groups of
    // three, which is 152 characters.
    EXPECT_LE(key.public_setting().size(), 152u);
    // These are the first Base64 characters of the algorithm bytes: 'E' gives 'R', and the top
    // four bits of 'D' or 'd' give 'U' or 'W'. Two characters are therefore enough to tell the
    // formats apart.
    EXPECT_EQ(line_of(prehashed, 1).substr(0, 2), "RU"); // "ED"
    EXPECT_EQ(line_of(legacy, 1).substr(0, 2), "RW"); // "Ed"
}

TEST_F(Minisign, AcceptsBothFormatsOfTheRealTool)
{
    EXPECT_EQ(verify(archive, prehashed), "ok");
    EXPECT_EQ(verify(archive, legacy), "ok");

    // Files written with CR LF line ends read the same.
    std::string crlf;
    // Each '\n' becomes "\r\n"; every other character is copied as it is.
    for (char c : prehashed)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(verify(archive, crlf), "ok");
}

TEST_F(Minisign, RefusesWhatTheKeyDidNotSign)
{
    Bytes flipped = archive;
    // Flips the lowest bit of the middle byte, a one-bit change the signature must catch.
    flipped[flipped.size() / 2] ^= 0x01;
    Bytes empty;
    std::string const failed(errors::kVerificationFailed);

    EXPECT_EQ(verify(flipped, prehashed), failed);
    EXPECT_EQ(verify(flipped, legacy), failed);
    // Empty data fails with the same error as altered data, not a separate one.
    EXPECT_EQ(verify(empty, prehashed), failed);
    // The other key's id differs from the id in the signature, so the verifier reports a different
    // key rather than a failed signature.
    EXPECT_EQ(verify(archive, prehashed, &other), errors::kDifferentKey);
    EXPECT_EQ(verify(archive, legacy, &other), errors::kDifferentKey);

    // The trusted comment is covered by the global signature.
    EXPECT_EQ(verify(archive, with_line(prehashed, 2, "trusted comment: timestamp:1800000000")), failed);
    // Even an emptied trusted comment breaks the legacy file, so its comment is checked as well.
    EXPECT_EQ(verify(archive, with_line(legacy, 2, "trusted comment: ")), failed);
    // The untrusted comment is not.
    EXPECT_EQ(verify(archive, with_line(prehashed, 0, "untrusted comment: anything")), "ok");

    // A signature copied over from the legacy file onto a pre-hashed one does not verify.
    auto legacy_sig = decode_base64(line_of(legacy, 1)).value();
    auto swapped = decode_base64(line_of(prehashed, 1)).value();
    // Bytes 0 to 9 (algorithm and key id) stay those of the pre-hashed file, so the key-id check
    // passes and only the signature bytes differ.
    std::copy(legacy_sig.begin() + 10, legacy_sig.end(), swapped.begin() + 10);
    EXPECT_EQ(verify(archive, with_line(prehashed, 1, base64({ reinterpret_cast<char*>(swapped.data()), swapped.size() }))), failed);
}

TEST_F(Minisign, NamesMalformedFilesAndUnknownAlgorithms)
{
    auto sig_bytes = decode_base64(line_of(prehashed, 1)).value();
    // Replaces the second algorithm byte of the signature line, the byte that separates the two
    // formats, with one no format uses.
    auto with_algorithm = [&](char second) {
        auto copy = sig_bytes;
        copy[1] = static_cast<std::uint8_t>(second);
        return with_line(prehashed, 1, base64({ reinterpret_cast<char*>(copy.data()), copy.size() }));
    };
    auto key_bytes = decode_base64(line_of(read_text(key.public_file), 1)).value();
    // Makes the key's first algorithm byte unknown while its key id stays the same.
    key_bytes[0] = 'X';
    std::string odd_key_file
        = with_line(read_text(key.public_file), 1, base64({ reinterpret_cast<char*>(key_bytes.data()), key_bytes.size() }));

    struct Case {
        std::string name, key, signature, error;
    };
    std::string const good_key = key.public_setting();
    std::string const invalid(errors::kInvalidMinisign);
    // "Three lines": rfind from size-2 skips the final '\n' and finds the one before the last
    // line, which drops the global signature line. The signature line is Base64 of 74 bytes, 100
    // characters, so 96 are too short, while 100 '*' keep the length and break only the alphabet.
    // The global signature is 64 bytes, 88 characters ending in "==", so 86 drops only the
    // padding.
    Case const cases[] = {
        { "unknown signature algorithm", good_key, base64(with_algorithm('x')), std::string(errors::kUnsupportedAlgorithm) },
        { "unknown key algorithm", base64(odd_key_file), base64(prehashed), std::string(errors::kUnsupportedAlgorithm) },
        { "three lines", good_key, base64(prehashed.substr(0, prehashed.rfind('\n', prehashed.size() - 2) + 1)), invalid },
        { "no untrusted comment prefix", good_key, base64(with_line(prehashed, 0, "comment")), invalid },
        { "no trusted comment prefix", good_key, base64(with_line(prehashed, 2, "timestamp:0")), invalid },
        { "short signature line", good_key, base64(with_line(prehashed, 1, line_of(prehashed, 1).substr(0, 96))), invalid },
        { "signature line not Base64", good_key, base64(with_line(prehashed, 1, std::string(100, '*'))), invalid },
        { "global signature missing padding", good_key, base64(with_line(prehashed, 3, line_of(prehashed, 3).substr(0, 86))), invalid },
        { "key file of one line", base64("untrusted comment: k\n"), base64(prehashed), invalid },
        { "setting not Base64", "not base64!", base64(prehashed), "Invalid symbol 32, offset 3." },
        { "signature cut short", good_key, base64(prehashed).substr(0, base64(prehashed).size() - 1), "" },
        { "signature not text", good_key, base64("\xff\xfe untrusted"), errors::not_text(base64("\xff\xfe untrusted")) },
        { "key not text", base64("\xc3\x28"), base64(prehashed), errors::not_text(base64("\xc3\x28")) },
    };
    // An empty expected error checks only that the call fails. Cutting one character from the
    // Base64 leaves a length that is not a multiple of 4, and that message is not pinned. In "not
    // base64!" the first bad symbol is the space, 32, at offset 3.
    for (auto const& c : cases) {
        auto result = verify_release(as_bytes(archive), c.key, c.signature);
        ASSERT_FALSE(result.has_value()) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
}

TEST(Base64, DecodesOnlyCanonicalPaddedText)
{
    struct Case {
        char const* text;
        char const* decoded; // null: refused with `error`
        char const* error;
    };
    // "Zh==" and "Zm9=" leave bits set that no byte uses. 'h' is 33, binary 100001, but one byte
    // needs its low four bits zero. '9' is 61, 111101, but two bytes need the low two bits zero.
    // So each byte string has only one accepted text. Unpadded lengths of 2 or 3 report padding, a
    // length of 5 reports length, and '=' right after one symbol is a bad symbol at offset 1.
    Case const cases[] = {
        { "", "", nullptr },
        { "Zg==", "f", nullptr },
        { "Zm8=", "fo", nullptr },
        { "Zm9v", "foo", nullptr },
        { "Zm9vYg==", "foob", nullptr },
        { "Zg", nullptr, "Invalid padding" },
        { "Zm8", nullptr, "Invalid padding" },
        { "Zm9vY", nullptr, "Invalid input length." },
        { "Zh==", nullptr, "Invalid last symbol 104, offset 1." },
        { "Zm9=", nullptr, "Invalid last symbol 57, offset 2." },
        { "Zm 9v", nullptr, "Invalid symbol 32, offset 2." },
        { "Zm9v\n", nullptr, "Invalid symbol 10, offset 4." },
        { "Z===", nullptr, "Invalid symbol 61, offset 1." },
        { "Zm-v", nullptr, "Invalid symbol 45, offset 2." },
    };
    for (auto const& c : cases) {
        auto decoded = decode_base64(c.text);
        if (c.decoded) {
            // The error is streamed only to explain a refusal nobody expected.
            ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error();
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.decoded);
        } else {
            ASSERT_FALSE(decoded.has_value()) << c.text;
            EXPECT_EQ(decoded.error(), c.error) << c.text;
        }
    }
}
