#include "shell/plugins/updater/folder_tree.h"

#include "shell/plugins/updater/errors.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

namespace kadenza::updater {

namespace fs = std::filesystem;

namespace {

    struct DirCloser {
        void operator()(DIR* d) const { closedir(d); }
    };

}

std::expected<std::vector<std::string>, int> folder_names(fs::path const& folder)
{
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir)
        return std::unexpected(errno);
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        dirent const* entry = readdir(dir.get());
        if (!entry)
            break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    if (errno != 0)
        return std::unexpected(errno);
    std::ranges::sort(names);
    return names;
}

std::expected<void, std::string> walk_tree(fs::path const& root, TreeVisitor const& visit)
{
    std::vector<fs::path> folders { fs::path() };
    while (!folders.empty()) {
        fs::path folder = std::move(folders.back());
        folders.pop_back();
        auto names = folder_names(root / folder);
        if (!names)
            return std::unexpected(errors::os_error_text(names.error()));
        std::vector<fs::path> inner;
        for (auto const& name : *names) {
            fs::path below = folder / name;
            struct stat status { };
            if (lstat((root / below).c_str(), &status) != 0)
                return std::unexpected(errors::os_error_text(errno));
            if (auto visited = visit(below, status); !visited)
                return visited;
            if (S_ISDIR(status.st_mode))
                inner.push_back(std::move(below));
        }
        // Reversed onto the stack, so the first in order is walked first.
        folders.insert(folders.end(), std::make_move_iterator(inner.rbegin()), std::make_move_iterator(inner.rend()));
    }
    return {};
}

std::expected<void, int> remove_tree(fs::path const& path)
{
    struct Pending {
        fs::path path;
        bool emptied = false; // its contents are already on the stack above it
    };
    std::vector<Pending> pending { { path } };
    int first_error = 0;
    auto fail = [&](int error) {
        if (first_error == 0)
            first_error = error;
    };
    while (!pending.empty()) {
        if (pending.back().emptied) {
            if (rmdir(pending.back().path.c_str()) != 0 && errno != ENOENT)
                fail(errno);
            pending.pop_back();
            continue;
        }
        fs::path current = pending.back().path;
        struct stat status { };
        if (lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT)
                fail(errno);
            pending.pop_back();
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            if (unlink(current.c_str()) != 0 && errno != ENOENT)
                fail(errno);
            pending.pop_back();
            continue;
        }
        // Listing needs read and search permission, removing the entries write permission.
        if ((status.st_mode & S_IRWXU) != S_IRWXU)
            chmod(current.c_str(), (status.st_mode & 07777) | S_IRWXU);
        pending.back().emptied = true;
        auto names = folder_names(current);
        if (!names) {
            fail(names.error());
            continue;
        }
        for (auto const& name : *names)
            pending.push_back({ current / name });
    }
    if (first_error != 0)
        return std::unexpected(first_error);
    return {};
}

}
