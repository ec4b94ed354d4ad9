/*
 * Verifies a downloaded release against a minisign public key and signature, each delivered as
 * Base64 of the minisign text file. verify_release decodes each file with decode_file, which
 * rejects bad Base64 and non-UTF-8, then splits it into lines and decodes the fixed-size binary
 * lines. It requires matching key ids, checks the data signature (over the raw data, or over its
 * BLAKE2b-512 digest for "ED"), and finally checks the global signature over the signature and
 * trusted comment. The first failing step's message is returned.
 */
#include "shell/plugins/updater/minisign.h"

#include "shell/plugins/updater/errors.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace kadenza::updater {

namespace {

    // Signature files must begin their first and third lines with these exact prefixes.
    constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
    constexpr std::string_view kTrustedPrefix = "trusted comment: ";

    // Maps a standard-alphabet symbol to its 6-bit value; '=' and anything else give -1.
    int base64_value(char c)
    {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    }

    // Reports the byte as an unsigned decimal, so '!' at index 5 gives "Invalid symbol 33, offset
    // 5.".
    std::string symbol_error(char const* what, char c, std::size_t offset)
    {
        return std::string(what) + " " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(offset) + ".";
    }

    // Accepts only well-formed UTF-8. It rejects stray continuation bytes, lead bytes of five or
    // more, truncated sequences, overlong forms, surrogates and code points above 0x10FFFF.
    bool is_utf8(std::span<std::uint8_t const> bytes)
    {
        std::size_t i = 0;
        while (i < bytes.size()) {
            std::uint8_t b = bytes[i];
            std::size_t extra;
            std::uint32_t min;
            std::uint32_t cp;
            if (b < 0x80) {
                ++i;
                continue;
            } else if ((b & 0xe0) == 0xc0) {
                extra = 1, min = 0x80, cp = b & 0x1f;
            } else if ((b & 0xf0) == 0xe0) {
                extra = 2, min = 0x800, cp = b & 0x0f;
            } else if ((b & 0xf8) == 0xf0) {
                extra = 3, min = 0x10000, cp = b & 0x07;
            } else {
                return false;
            }
            // The sequence's last byte sits at i + extra, so that index must still be inside the
            // span.
            if (i + extra >= bytes.size())
                return false;
            for (std::size_t k = 1; k <= extra; ++k) {
                if ((bytes[i + k] & 0xc0) != 0x80)
                    return false;
                cp = (cp << 6) | (bytes[i + k] & 0x3f);
            }
            // `min` catches overlong forms. For example, C0 80 decodes to 0, which is below 0x80,
            // and is rejected.
            if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
                return false;
            i += extra + 1;
        }
        return true;
    }

    // Lines end in LF or CR LF; a last line without an ending counts too.
    std::vector<std::string_view> split_lines(std::string_view text)
    {
        // Empty text yields no lines, and a final line ending adds no empty line: "a\nb\n" gives
        // two lines, "a" and "b", while "a\n\nb" gives three.
        std::vector<std::string_view> lines;
        while (!text.empty()) {
            auto end = text.find('\n');
            auto line = text.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
        return lines;
    }

    // Any Base64 error or wrong decoded size collapses into the single generic minisign error.
    template<std::size_t N> std::expected<std::array<std::uint8_t, N>, std::string> decode_fixed(std::string_view line)
    {
        auto bytes = decode_base64(line);
        if (!bytes || bytes->size() != N)
            return std::unexpected(std::string(errors::kInvalidMinisign));
        std::array<std::uint8_t, N> out;
        std::ranges::copy(*bytes, out.begin());
        return out;
    }

    // Only "Ed" (data signed directly) and "ED" (digest signed) are accepted.
    bool is_known_algorithm(std::array<std::uint8_t, 2> const& a) { return a[0] == 'E' && (a[1] == 'd' || a[1] == 'D'); }

    // Setting or manifest text → the minisign file it encodes.
    std::expected<std::string, std::string> decode_file(std::string_view base64)
    {
        auto bytes = decode_base64(base64);
        if (!bytes)
            return std::unexpected(bytes.error());
        if (!is_utf8(*bytes))
            return std::unexpected(errors::not_text(base64));
        return std::string(bytes->begin(), bytes->end());
    }

}

// Decodes in three stages: strip up to two trailing '=', validate every remaining symbol, then
// check the lengths.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text)
{
    std::size_t padding = 0;
    // At most two '=' are stripped; a third stays in the body and fails as an invalid symbol.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string_view body = text.substr(0, text.size() - padding);
    for (std::size_t i = 0; i < body.size(); ++i)
        if (base64_value(body[i]) < 0)
            return std::unexpected(symbol_error("Invalid symbol", body[i], i));
    // Input must come in whole groups of four symbols. "QUJDR" (body length 5) is reported as a
    // bad length, and "QQ" (body length 2) as missing padding.
    if (text.size() % 4 != 0) {
        // A body whose length no padding could fix, or missing closing "=" characters.
        if (body.size() % 4 == 1)
            return std::unexpected(std::string("Invalid input length."));
        return std::unexpected(std::string("Invalid padding"));
    }
    if (body.size() % 4 == 1)
        return std::unexpected(std::string("Invalid input length."));

    std::vector<std::uint8_t> out;
    // Every four symbols decode to three bytes; the extra two covers a partial last group.
    out.reserve(body.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : body) {
        // Each symbol adds six bits, and a byte is emitted whenever eight are buffered. For
        // "TWE=", 18 bits give the two bytes 0x4D and 0x61, with two bits left over. Only the low
        // bits are read, so older bits shifted out of the 32-bit buffer do not matter.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(base64_value(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xff));
        }
    }
    // The unused low bits of the last symbol must be zero, so each byte string has one encoding.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::unexpected(symbol_error("Invalid last symbol", body.back(), body.size() - 1));
    return out;
}

// The comment line is skipped. The second line must decode to exactly 42 bytes: a 2-byte
// algorithm, an 8-byte key id, then the 32-byte Ed25519 key.
std::expected<MinisignPublicKey, std::string> MinisignPublicKey::parse(std::string_view file)
{
    auto lines = split_lines(file);
    if (lines.size() < 2)
        return std::unexpected(std::string(errors::kInvalidMinisign));
    auto raw = decode_fixed<42>(lines[1]);
    if (!raw)
        return std::unexpected(raw.error());
    MinisignPublicKey key;
    std::copy_n(raw->begin(), 2, key.algorithm.begin());
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    if (!is_known_algorithm(key.algorithm))
        return std::unexpected(std::string(errors::kUnsupportedAlgorithm));
    return key;
}

// Four lines are required: an untrusted comment, 74 bytes of algorithm, key id and signature, the
// trusted comment, and the 64-byte global signature. The comment's carriage return is already
// removed by split_lines.
std::expected<MinisignSignature, std::string> MinisignSignature::parse(std::string_view file)
{
    auto lines = split_lines(file);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(std::string(errors::kInvalidMinisign));
    auto raw = decode_fixed<74>(lines[1]);
    if (!raw)
        return std::unexpected(raw.error());
    auto global = decode_fixed<64>(lines[3]);
    if (!global)
        return std::unexpected(global.error());
    MinisignSignature sig;
    std::copy_n(raw->begin(), 2, sig.algorithm.begin());
    std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
    // The trusted comment is stored without its prefix, because only the text after it is covered
    // by the global signature.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    sig.global_signature = *global;
    if (!is_known_algorithm(sig.algorithm))
        return std::unexpected(std::string(errors::kUnsupportedAlgorithm));
    return sig;
}

// The checks run in this order: libsodium initialisation, the key file, the signature file, key
// ids, the data signature, then the global signature. The first failure is the error returned.
std::expected<void, std::string> verify_release(
    std::span<std::uint8_t const> data, std::string_view public_key_base64, std::string_view signature_base64)
{
    // sodium_init returns a negative value only on failure; repeated calls are allowed.
    if (sodium_init() < 0)
        return std::unexpected(std::string(errors::kVerificationFailed));

    auto key_file = decode_file(public_key_base64);
    if (!key_file)
        return std::unexpected(key_file.error());
    auto key = MinisignPublicKey::parse(*key_file);
    if (!key)
        return std::unexpected(key.error());

    auto signature_file = decode_file(signature_base64);
    if (!signature_file)
        return std::unexpected(signature_file.error());
    auto sig = MinisignSignature::parse(*signature_file);
    if (!sig)
        return std::unexpected(sig.error());

    // A signature from a different key is reported as such, before any cryptographic check.
    if (sig->key_id != key->key_id)
        return std::unexpected(std::string(errors::kDifferentKey));

    // Only the signature's algorithm decides whether the data is hashed first; the key's algorithm
    // only has to be a known one.
    bool prehashed = sig->algorithm[1] == 'D';
    int verified;
    if (prehashed) {
        // An unkeyed BLAKE2b digest of the maximum 64-byte length is what "ED" signatures cover.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
    } else {
        verified = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(), key->key.data());
    }
    if (verified != 0)
        return std::unexpected(std::string(errors::kVerificationFailed));

    // The trusted comment is only trusted once the global signature holds.
    std::vector<std::uint8_t> signed_comment(sig->signature.begin(), sig->signature.end());
    // The signed message is the 64 signature bytes immediately followed by the comment's bytes,
    // with no separator.
    signed_comment.insert(signed_comment.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), signed_comment.data(), signed_comment.size(), key->key.data()) != 0)
        return std::unexpected(std::string(errors::kVerificationFailed));
    return {};
}

}
