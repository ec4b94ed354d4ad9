#pragma once
// Test helpers: temporary folders, the real minisign and openssl tools, and gzip-compressed tar
// archives built entry by entry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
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
// The same entries as a tar file under `gzip_layers` gzip compressions (0: plain tar).
Bytes make_tar(std::vector<TarEntry> const& entries, int gzip_layers);

// A tmpfs of `bytes` mounted on `dir` (made if missing) for the object's life. Mounting needs
// root; `mounted()` says whether it worked.
class TmpfsMount {
public:
    TmpfsMount(std::filesystem::path dir, std::size_t bytes);
    ~TmpfsMount();
    TmpfsMount(TmpfsMount const&) = delete;
    TmpfsMount& operator=(TmpfsMount const&) = delete;
    bool mounted() const { return m_mounted; }

private:
    std::filesystem::path m_dir;
    bool m_mounted = false;
};

// Runs `work` in a forked child and waits for it: the child's exit status, or 128 + the signal
// that ended it. The child ends with `work`'s answer and never returns into the test.
int run_in_child(std::function<int()> const& work);

// The account that tests run as when they need someone who is not root; none when there is none.
struct Account {
    uid_t uid;
    gid_t gid;
};
std::optional<Account> unprivileged_account();
// In a child: becomes `account` for good. False when that is refused.
bool become(Account const&);

// A chain of `depth` folders named `name` below `top` (made if missing), with a file `bottom` in
// the last one: made through descriptors, so it may reach deeper than a path can name.
void make_deep_chain(std::filesystem::path const& top, std::string const& name, int depth);

// Makes `dir` refuse renames of its entries even for root (chattr +i), or with mode 0555 for
// other users. Returns false when this machine cannot do either.
bool make_unwritable(std::filesystem::path const& dir);
void make_writable(std::filesystem::path const& dir);

}
