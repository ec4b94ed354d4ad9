#pragma once
// Test helpers: temporary folders, the real minisign and openssl tools, and gzip-compressed tar
// archives built entry by entry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace updater_test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Runs a shell command line; returns its exit status. Output goes to the test log.
int run(std::string const& command);
std::string shell_quote(std::string const& text);

Bytes read_file(std::filesystem::path const&);
std::string read_text(std::filesystem::path const&);
void write_file(std::filesystem::path const&, std::string_view content);
std::string base64(std::string_view bytes);

// A minisign key pair made with the real tool, without a password.
struct MinisignKey {
    std::filesystem::path public_file, secret_file;
    std::string public_setting() const; // Base64 of the public-key file, as the updater settings hold it
};
MinisignKey make_minisign_key(std::filesystem::path const& dir, std::string const& name);

// Signs `file` with the real tool; legacy signs the data itself ("Ed"), otherwise its digest ("ED").
// Returns the signature file's text.
std::string minisign_sign(
    MinisignKey const&, std::filesystem::path const& file, bool legacy, std::string const& trusted_comment = "timestamp:0");

struct TarEntry {
    enum class Kind { File, Directory, Symlink, Hardlink, Fifo } kind = Kind::File;
    std::string path;
    std::string content; // file data, or the link target
    unsigned mode = 0644;
};
Bytes make_tar_gz(std::vector<TarEntry> const& entries);

// Makes `dir` refuse renames of its entries even for root (chattr +i), or with mode 0555 for
// other users. Returns false when this machine cannot do either.
bool make_unwritable(std::filesystem::path const& dir);
void make_writable(std::filesystem::path const& dir);

}
