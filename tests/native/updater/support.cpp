/*
 * Helpers for the updater tests: temporary folders, shell commands, whole-file reads and writes,
 * Base64, minisign keys and signatures made by the real command-line tool, tar archives built in
 * memory with libarchive, tmpfs mounts, forked children and dropping to an unprivileged account.
 * One process-wide set records folders made unwritable; make_writable removes entries from it, and
 * each TempDir destructor makes writable again any recorded folder under its own path before
 * removing the tree.
 */
#include "support.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace updater_test {

namespace fs = std::filesystem;

namespace {
    // A function-local static, created on first use and shared by make_unwritable, make_writable
    // and the TempDir destructor.
    std::set<fs::path>& unwritable_dirs()
    {
        static std::set<fs::path> dirs;
        return dirs;
    }
}

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place, so on success the buffer holds the new
    // folder's path.
    std::string pattern = (fs::temp_directory_path() / "kadenza-updater-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The set is copied before the loop because make_writable erases from it; the error_code
    // overload keeps the destructor from throwing.
    std::error_code ignored;
    // Folders a failed test left unwritable would keep the tree from being removed.
    for (auto const& dir : std::set<fs::path>(unwritable_dirs()))
        if (dir.string().starts_with(m_path.string()))
            make_writable(dir);
    fs::remove_all(m_path, ignored);
}

int run(std::string const& command)
{
    int status = std::system(command.c_str());
    // std::system returns a wait status; a command ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_quote(std::string const& text)
{
    // Each embedded quote closes the quoting, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

Bytes read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a missing file gives empty bytes.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(fs::path const& path)
{
    auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_file(fs::path const& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full three-byte group gives four characters; the loop stops with zero, one or two bytes
    // left. For four bytes, one group is encoded, i ends at 3, and the last byte gives two
    // characters and "==".
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += kAlphabet[(n >> shift) & 63];
    }
    if (i + 1 == bytes.size()) {
        std::uint32_t n = std::uint8_t(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string MinisignKey::public_setting() const { return base64(read_text(public_file)); }

MinisignKey make_minisign_key(fs::path const& dir, std::string const& name)
{
    MinisignKey key { dir / (name + ".pub"), dir / (name + ".key") };
    // -W makes the key without a password and -f overwrites existing key files.
    std::string command = "minisign -G -f -W -p " + shell_quote(key.public_file) + " -s " + shell_quote(key.secret_file) + " >/dev/null";
    if (run(command) != 0)
        throw std::runtime_error("minisign -G failed");
    return key;
}

std::string minisign_sign(MinisignKey const& key, fs::path const& file, bool legacy, std::string const& trusted_comment)
{
    // Legacy and digest signatures get different file names, so both can exist for one file.
    fs::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quote(key.secret_file) + " -m "
        + shell_quote(file) + " -x " + shell_quote(sig) + " -t " + shell_quote(trusted_comment) + " >/dev/null";
    if (run(command) != 0)
        throw std::runtime_error("minisign -S failed");
    return read_text(sig);
}

Bytes make_tar_gz(std::vector<TarEntry> const& entries) { return make_tar(entries, 1); }

Bytes make_tar(std::vector<TarEntry> const& entries, int gzip_layers)
{
    Bytes out;
    // Each added gzip filter wraps the previous output once more; zero layers writes plain tar.
    archive* a = archive_write_new();
    for (int i = 0; i < gzip_layers; ++i)
        archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // The write callback appends every block libarchive produces to the Bytes passed as client
    // data and reports it all written.
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* client, void const* buffer, std::size_t length) -> la_ssize_t {
            auto* target = static_cast<Bytes*>(client);
            auto const* bytes = static_cast<std::uint8_t const*>(buffer);
            target->insert(target->end(), bytes, bytes + length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (auto const& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        // Every entry gets the same fixed modification time instead of the current time.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.kind) {
        case TarEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case TarEntry::Kind::Directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case TarEntry::Kind::Hardlink:
            // A hardlink entry is typed as a regular file with a link target and no size, so no
            // data follows its header.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        case TarEntry::Kind::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_entry_set_perm(entry, e.mode);
        archive_write_header(a, entry);
        if (e.kind == TarEntry::Kind::File)
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

void make_deep_chain(fs::path const& top, std::string const& name, int depth)
{
    fs::create_directories(top);
    // Works through descriptors, each opened relative to the last, so depth is not bounded by the
    // length of a path; O_NOFOLLOW refuses to step through a symlink.
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed openat ends the loop with fd below zero, which is reported after it.
    for (int i = 0; i < depth && fd >= 0; ++i) {
        if (mkdirat(fd, name.c_str(), 0755) != 0)
            throw std::runtime_error("mkdirat failed");
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd < 0)
        throw std::runtime_error("openat failed");
    int file = openat(fd, "bottom", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    close(fd);
    if (file < 0)
        throw std::runtime_error("the bottom file could not be made");
    close(file);
}

bool make_unwritable(fs::path const& dir)
{
    // The folder is recorded before trying, so TempDir cleanup restores it even if the change
    // fails.
    unwritable_dirs().insert(dir);
    if (geteuid() != 0)
        return chmod(dir.c_str(), 0555) == 0;
    // Root ignores mode bits, so the immutable attribute is used instead.
    return run("chattr +i " + shell_quote(dir) + " 2>/dev/null") == 0;
}

void make_writable(fs::path const& dir)
{
    unwritable_dirs().erase(dir);
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0755);
        return;
    }
    run("chattr -i " + shell_quote(dir) + " 2>/dev/null");
}

TmpfsMount::TmpfsMount(fs::path dir, std::size_t bytes)
    : m_dir(std::move(dir))
{
    fs::create_directories(m_dir);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // m_mounted is set only on success, so the destructor detaches only a mount this object made.
    m_mounted = mount("tmpfs", m_dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount()
{
    if (m_mounted)
        umount2(m_dir.c_str(), MNT_DETACH);
}

int run_in_child(std::function<int()> const& work)
{
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // _exit ends the child without returning into the caller and without running atexit handlers.
    if (pid == 0)
        _exit(work());
    int status = 0;
    // Retries the wait when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::optional<Account> unprivileged_account()
{
    if (geteuid() != 0)
        return Account { geteuid(), getegid() };
    passwd const* nobody = getpwnam("nobody");
    if (!nobody)
        return std::nullopt;
    return Account { nobody->pw_uid, nobody->pw_gid };
}

bool become(Account const& account)
{
    if (geteuid() == account.uid)
        return true;
    // Supplementary groups and the group are dropped while still root, because after setuid the
    // process can no longer change them; the final check confirms the change held.
    return setgroups(0, nullptr) == 0 && setgid(account.gid) == 0 && setuid(account.uid) == 0 && geteuid() == account.uid;
}

}
