#include "shell/plugins/updater/unpack.h"

#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/folder_tree.h"

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kadenza::updater {

namespace fs = std::filesystem;

namespace {

    // As many links as the kernel follows in one path.
    constexpr int kMaxLinkHops = 40;

    struct ArchiveReader {
        archive* a = archive_read_new();
        ~ArchiveReader() { archive_read_free(a); }
    };
    struct ArchiveWriter {
        archive* a = archive_write_disk_new();
        ~ArchiveWriter() { archive_write_free(a); }
    };

    std::string archive_text(archive* a)
    {
        char const* text = archive_error_string(a);
        return text ? text : "archive error";
    }

    // The system's text where the writer kept the system's error.
    std::string write_failure(archive* a)
    {
        int error = archive_errno(a);
        return error > 0 ? errors::os_error_text(error) : archive_text(a);
    }

    // The writer answers a failed or short write with a mere warning. A warning with one of these
    // means bytes did not reach the disk; any other concerns metadata that the process may not
    // restore (an owner, a set-user-ID bit, a time) and stays a warning.
    bool lost_data(archive* a)
    {
        switch (archive_errno(a)) {
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case EFBIG:
        case EROFS:
            return true;
        default:
            return false;
        }
    }

    std::expected<void, std::string> written(archive* a, int status)
    {
        if (status < ARCHIVE_WARN || (status == ARCHIVE_WARN && lost_data(a)))
            return std::unexpected(write_failure(a));
        return {};
    }

    std::string outside_error(std::string_view entry)
    {
        return "archive entry `" + std::string(entry) + "` would be written outside the new app";
    }

    std::vector<std::string> components(std::string_view path)
    {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= path.size()) {
            auto end = path.find('/', start);
            if (end == std::string_view::npos)
                end = path.size();
            auto part = path.substr(start, end - start);
            if (!part.empty() && part != ".")
                parts.emplace_back(part);
            start = end + 1;
        }
        return parts;
    }

    // Where the new bundle's top folder lies in the archive: none for "." itself, which holds
    // Contents when the archive was packed from inside the bundle (`tar -C Kadenza.app .`),
    // otherwise the name of the folder that holds Contents (`tar -C dist Kadenza.app`,
    // `cd dist && tar -czf … .`).
    using TopFolder = std::optional<std::string>;

    // An archive path as relative components; none when it is absolute or climbs with "..", so
    // that it could leave the new bundle's folder.
    std::optional<std::vector<std::string>> relative_components(std::string_view path)
    {
        if (path.starts_with('/'))
            return std::nullopt;
        auto parts = components(path);
        if (std::ranges::find(parts, "..") != parts.end())
            return std::nullopt;
        return parts;
    }

    // An archive path's components below the top folder; none when it lies outside it: beside a
    // top folder below "." stand the folder that was packed and whatever else lay there. An empty
    // list is the top folder itself.
    std::optional<std::vector<std::string>> below_top(std::vector<std::string> parts, TopFolder const& top)
    {
        if (!top)
            return parts;
        if (parts.empty() || parts.front() != *top)
            return std::nullopt;
        parts.erase(parts.begin());
        return parts;
    }

    fs::path join(std::vector<std::string> const& parts)
    {
        fs::path path;
        for (auto const& part : parts)
            path /= part;
        return path;
    }

    // A first look at a symbolic link: its text, read from the link's own folder, never climbs
    // above the bundle's top. Where it really leads is judged once the whole tree is there.
    bool link_text_stays_inside(std::vector<std::string> const& link, std::string_view target)
    {
        if (target.empty() || target.starts_with('/'))
            return false;
        long depth = static_cast<long>(link.size()) - 1;
        for (auto const& part : components(target)) {
            if (part != "..")
                ++depth;
            else if (--depth < 0)
                return false;
        }
        return true;
    }

    std::optional<std::string> read_link(fs::path const& link)
    {
        char buffer[PATH_MAX];
        auto length = readlink(link.c_str(), buffer, sizeof buffer);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(length));
    }

    // Follows `target` from the folder `at` through the tree as unpacked (the working folder is its
    // top), links within it included, and answers the folder it ends in; none when the way leaves
    // the top at any point or takes too many links.
    std::optional<std::vector<std::string>> resolve_inside(std::vector<std::string> at, std::string_view target, int& hops)
    {
        if (target.empty() || target.starts_with('/'))
            return std::nullopt;
        for (auto const& part : components(target)) {
            if (part == "..") {
                if (at.empty())
                    return std::nullopt;
                at.pop_back();
                continue;
            }
            at.push_back(part);
            fs::path here = join(at);
            struct stat status { };
            if (lstat(here.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
                continue;
            auto text = read_link(here);
            if (++hops > kMaxLinkHops || !text)
                return std::nullopt;
            at.pop_back();
            auto next = resolve_inside(std::move(at), *text, hops);
            if (!next)
                return std::nullopt;
            at = std::move(*next);
        }
        return at;
    }

    // What the file entries declared, by their path below the top, to hold the tree against.
    struct DeclaredFile {
        std::string entry;
        la_int64_t size;
    };
    using DeclaredFiles = std::map<fs::path, DeclaredFile>;

    // An entry replaces what stood at its path, and a file where one of its folders now is.
    void forget_replaced(DeclaredFiles& files, std::vector<std::string> const& parts)
    {
        fs::path path;
        for (auto const& part : parts) {
            path /= part;
            files.erase(path);
        }
    }

    // The finished tree: every link leads somewhere inside, every file has its declared size.
    std::expected<void, std::string> check_tree(DeclaredFiles files)
    {
        auto walked = walk_tree(".", [&](fs::path const& below, struct stat const& status) -> std::expected<void, std::string> {
            if (S_ISLNK(status.st_mode)) {
                auto text = read_link(below);
                int hops = 0;
                if (!text || !resolve_inside(components(below.parent_path().string()), *text, hops))
                    return std::unexpected("the link `" + below.string() + "` leads outside the new app");
                return {};
            }
            auto declared = files.find(below);
            if (declared == files.end() || !S_ISREG(status.st_mode))
                return {};
            if (status.st_size != declared->second.size)
                return std::unexpected("archive entry `" + declared->second.entry + "` holds " + std::to_string(status.st_size) + " of its "
                    + std::to_string(declared->second.size) + " bytes on disk");
            files.erase(declared);
            return {};
        });
        if (!walked)
            return walked;
        if (!files.empty())
            return std::unexpected("archive entry `" + files.begin()->second.entry + "` is missing from the new app");
        return {};
    }

    std::expected<void, std::string> copy_data(archive* reader, archive* writer)
    {
        void const* block;
        std::size_t size;
        la_int64_t offset;
        int status;
        while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
            // Any warning here means that not all of the block was written.
            if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
                return std::unexpected(write_failure(writer));
        }
        if (status != ARCHIVE_EOF)
            return std::unexpected(archive_text(reader));
        return {};
    }

    std::expected<void, std::string> open_release(ArchiveReader& reader, std::span<std::uint8_t const> data)
    {
        archive_read_support_filter_gzip(reader.a);
        archive_read_support_format_tar(reader.a);
        if (archive_read_open_memory(reader.a, data.data(), data.size()) != ARCHIVE_OK)
            return std::unexpected(archive_text(reader.a));
        // One gzip layer, then the tar itself (the reader counts the tar's own layer too).
        if (archive_filter_count(reader.a) != 2 || archive_filter_code(reader.a, 0) != ARCHIVE_FILTER_GZIP)
            return std::unexpected(std::string(errors::kNotGzipTar));
        return {};
    }

    // Decided by the first entry that names Contents at the top or one level below it, reading
    // the headers ahead up to it. A release without Contents keeps its first folder as the top,
    // and is refused later for lacking the executable.
    TopFolder find_top_folder(std::span<std::uint8_t const> data)
    {
        ArchiveReader reader;
        if (!open_release(reader, data))
            return std::nullopt;
        TopFolder first_folder;
        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader.a, &entry) >= ARCHIVE_WARN) {
            char const* name = archive_entry_pathname(entry);
            auto parts = relative_components(name ? name : "");
            if (!parts || parts->empty())
                continue;
            if (parts->front() == "Contents")
                return std::nullopt;
            if (parts->size() > 1 && (*parts)[1] == "Contents")
                return parts->front();
            if (!first_folder)
                first_folder = parts->front();
        }
        return first_folder;
    }

    // Runs with the working folder as this thread's own current folder.
    std::expected<UnpackedRelease, std::string> unpack_here(
        std::span<std::uint8_t const> data, fs::path const& folder, StepHook const& on_entry)
    {
        // Read ahead before the reader that unpacks is opened, so the two never hold buffers at once.
        TopFolder const top = find_top_folder(data);
        ArchiveReader reader;
        if (auto opened = open_release(reader, data); !opened)
            return std::unexpected(opened.error());

        ArchiveWriter writer;
        // No owners restored; the stored permissions and times are. Writing through a symbolic link
        // that an earlier entry made is refused, as is any absolute path or "..".
        archive_write_disk_set_options(writer.a,
            ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

        DeclaredFiles files;
        std::optional<mode_t> top_mode;
        // Every path stays short enough for the checks of the finished tree to reach it by its full name.
        std::size_t const folder_length = folder.native().size() + 1;
        archive_entry* entry = nullptr;
        while (true) {
            int status = archive_read_next_header(reader.a, &entry);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN)
                return std::unexpected(archive_text(reader.a));

            std::string const name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
            auto all_parts = relative_components(name);
            if (!all_parts)
                return std::unexpected(outside_error(name));
            auto parts = below_top(std::move(*all_parts), top);
            if (!parts)
                continue; // not part of the new bundle

            auto type = archive_entry_filetype(entry);
            bool is_link = type == AE_IFLNK;
            char const* hardlink = archive_entry_hardlink(entry);
            if (type != AE_IFREG && type != AE_IFDIR && !is_link && !hardlink)
                return std::unexpected("archive entry `" + name + "` is neither a file, a folder nor a link");

            if (parts->empty()) {
                // The top folder itself: its permissions go to the new bundle's folder.
                if (type != AE_IFDIR)
                    return std::unexpected("archive entry `" + name + "` is not a folder");
                top_mode = archive_entry_perm(entry) & 07777;
                continue;
            }

            fs::path const path = join(*parts);
            if (folder_length + path.native().size() >= PATH_MAX)
                return std::unexpected(errors::os_error_text(ENAMETOOLONG));
            if (is_link) {
                char const* link_target = archive_entry_symlink(entry);
                if (!link_target || !link_text_stays_inside(*parts, link_target))
                    return std::unexpected(outside_error(name));
            }
            if (hardlink) {
                auto link_parts = relative_components(hardlink);
                if (link_parts)
                    link_parts = below_top(std::move(*link_parts), top);
                if (!link_parts || link_parts->empty())
                    return std::unexpected(outside_error(name));
                // A hard link to a symbolic link is a second symbolic link, in another folder.
                fs::path const linked = join(*link_parts);
                struct stat linked_status { };
                if (lstat(linked.c_str(), &linked_status) == 0 && S_ISLNK(linked_status.st_mode))
                    return std::unexpected("archive entry `" + name + "` is a hard link to a symbolic link");
                archive_entry_set_hardlink(entry, linked.c_str());
            }
            archive_entry_set_pathname(entry, path.c_str());
            forget_replaced(files, *parts);

            if (auto header = written(writer.a, archive_write_header(writer.a, entry)); !header)
                return std::unexpected(header.error());
            if (archive_entry_size(entry) > 0) {
                if (auto copied = copy_data(reader.a, writer.a); !copied)
                    return std::unexpected(copied.error());
            }
            if (auto finished = written(writer.a, archive_write_finish_entry(writer.a)); !finished)
                return std::unexpected(finished.error());
            if (type == AE_IFREG && !hardlink)
                files[path] = { name, archive_entry_size(entry) };
            if (on_entry)
                on_entry("entry");
        }
        // Folder permissions are applied last, so a read-only folder could still be filled.
        if (auto closed = written(writer.a, archive_write_close(writer.a)); !closed)
            return std::unexpected(closed.error());
        if (auto checked = check_tree(std::move(files)); !checked)
            return std::unexpected(checked.error());

        if (top_mode)
            return UnpackedRelease { *top_mode };
        // No entry for the top folder: what the writer gives the folders it makes on its own.
        mode_t mask = umask(0);
        umask(mask);
        return UnpackedRelease { static_cast<mode_t>(0777 & ~mask) };
    }

}

std::expected<UnpackedRelease, std::string> unpack_release(
    std::span<std::uint8_t const> archive, fs::path const& folder, StepHook const& on_entry)
{
    // The writer then sees only paths relative to the folder, which its refusal of absolute paths
    // and ".." needs. The folder becomes the current folder of a thread of its own that shares
    // no file-system state (current folder, umask) with the rest of the process.
    std::expected<UnpackedRelease, std::string> result = std::unexpected(std::string());
    try {
        std::thread worker([&] {
            if (unshare(CLONE_FS) != 0 || chdir(folder.c_str()) != 0) {
                result = std::unexpected(errors::os_error_text(errno));
                return;
            }
            try {
                result = unpack_here(archive, folder, on_entry);
            } catch (std::bad_alloc const&) {
                result = std::unexpected(errors::os_error_text(ENOMEM));
            }
        });
        worker.join();
    } catch (std::system_error const& error) {
        return std::unexpected(errors::os_error_text(error.code().value()));
    }
    return result;
}

}
