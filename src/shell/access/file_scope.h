#pragma once
// The run-time file scope: the paths the page may read and write. Nothing is allowed at start; a
// path becomes allowed when the user picks it in a dialog or drops it on the window, and stays
// allowed for the rest of the run. Paths are compared in their resolved form (lexically
// normalised, symlinks followed), so "picked/../secret" or a symlink swapped in after the pick
// cannot reach a path the user did not pick. The disk can change between this check and the
// open, so the file service also judges what it really opened (`allows`). Dialogs, drops and
// file workers share one scope, so every access takes the scope's own lock.

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kadenza::shell {

inline constexpr std::string_view kForbiddenPathPrefix = "forbidden path: ";

class FileScope {
public:
    // One file (it need not exist yet: a save dialog picks names of files to be made).
    void allow_file(std::filesystem::path const& path);
    // A folder and the entries directly inside it; with `recursive`, its whole tree.
    void allow_directory(std::filesystem::path const& path, bool recursive);
    // Something dropped on the window: a folder with its tree, otherwise the file itself.
    void allow_dropped(std::filesystem::path const& path);
    // A path pattern that stays refused whatever was allowed: "*" matches within one path
    // component, "**" across components, "?" one character of a component.
    void deny(std::string pattern);

    // The resolved path to work on, or "forbidden path: " + path.
    std::expected<std::filesystem::path, std::string> check(std::string_view path) const;
    // Whether a path the kernel reports for an opened file (already free of links and dots) lies in
    // the scope: the second look, at what was really opened.
    bool allows(std::filesystem::path const& real) const;

private:
    struct Grant {
        std::filesystem::path root;
        enum class Reach { Itself, Children, Tree } reach;
    };

    void add(std::filesystem::path const& path, Grant::Reach reach);
    bool is_denied(std::filesystem::path const& lexical, std::filesystem::path const& resolved) const;
    bool is_granted(std::filesystem::path const& resolved) const;

    mutable std::mutex m_mutex;
    std::vector<Grant> m_grants;
    std::vector<std::string> m_denied;
};

// Lexical normalisation and symlink resolution as the scope applies them; an empty path when the
// path cannot be resolved (a component that cannot be searched, a symlink loop).
std::filesystem::path resolve_scope_path(std::filesystem::path const& path);

// "*", "**" and "?" as documented on FileScope::deny, over '/'-separated paths.
bool path_pattern_match(std::string_view pattern, std::string_view path);

}
