#pragma once
// Minisign verification of release archives. The public key and each signature arrive as standard
// Base64 of the minisign text file; both file formats are read here, and libsodium supplies Ed25519
// and BLAKE2b-512. Nothing downloaded is trusted before verify_release() returned success.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kadenza::updater {

// Standard alphabet with the closing "=" required; anything else is refused with a reason.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

struct MinisignPublicKey {
    std::array<std::uint8_t, 2> algorithm {};
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};

    // The text of a public-key file; only its second line is read.
    static std::expected<MinisignPublicKey, std::string> parse(std::string_view file);
};

struct MinisignSignature {
    std::array<std::uint8_t, 2> algorithm {}; // "Ed": over the data; "ED": over its BLAKE2b-512 digest
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {}; // over signature + trusted comment

    static std::expected<MinisignSignature, std::string> parse(std::string_view file);
};

// Checks `data` against the configured key (`public_key_base64`) and a release's signature
// (`signature_base64`): key ids, the data signature and the global signature.
std::expected<void, std::string> verify_release(
    std::span<std::uint8_t const> data, std::string_view public_key_base64, std::string_view signature_base64);

}
