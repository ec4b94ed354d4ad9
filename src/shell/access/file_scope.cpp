/*
 * Keeps the file scope: grants of resolved roots with a reach, and deny patterns matched against
 * path text. check resolves a requested path, refuses it if a deny pattern matches either its
 * lexical or resolved form, and otherwise requires some grant to cover the resolved path. Grants
 * and deny patterns share one mutex.
 */
#include "shell/access/file_scope.h"

#include <algorithm>
#include <system_error>

namespace kadenza::shell {

namespace fs = std::filesystem;

namespace {

    constexpr int kResolveAttempts = 16;

    // "/a/b/" becomes "/a/b", while the root "/" is kept as it is.
    fs::path without_trailing_separator(fs::path path)
    {
        if (!path.empty() && path.filename().empty() && path != path.root_path())
            return path.parent_path();
        return path;
    }

    // True when `path` is `root` or lies below it, compared component by component.
    bool is_within(fs::path const& root, fs::path const& path)
    {
        // Comparing by component keeps root "/home/u" from covering "/home/user", which a plain
        // string prefix check would accept.
        auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
        return root_end == root.end();
    }

    // Counts components: "/a/b" has three ("/", "a", "b").
    std::size_t depth(fs::path const& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

    bool match_from(std::string_view pattern, std::string_view text)
    {
        while (!pattern.empty()) {
            if (pattern.starts_with("**")) {
                auto rest = pattern.substr(2);
                for (std::size_t skip = 0; skip <= text.size(); ++skip) {
                    if (match_from(rest, text.substr(skip)))
                        return true;
                }
                return false;
            }
            if (pattern.front() == '*') {
                auto rest = pattern.substr(1);
                for (std::size_t skip = 0; skip <= text.size(); ++skip) {
                    if (match_from(rest, text.substr(skip)))
                        return true;
                    // The match with the rest is tried at the '/' first, so "*" can stop just
                    // before a slash but never consume it.
                    if (skip < text.size() && text[skip] == '/')
                        return false;
                }
                return false;
            }
            if (text.empty())
                return false;
            if (pattern.front() == '?' ? text.front() == '/' : pattern.front() != text.front())
                return false;
            pattern.remove_prefix(1);
            text.remove_prefix(1);
        }
        return text.empty();
    }

}

// An empty path is the failure value, and callers treat it as refusal.
fs::path resolve_scope_path(fs::path const& path)
{
    if (path.empty())
        return {};
    std::error_code error;
    auto absolute = fs::absolute(path, error);
    if (error)
        return {};
    // Follows symlinks in the existing part the way the kernel would and normalises the rest. It
    // looks at the disk more than once, so a file that another program makes or removes meanwhile
    // fails it with "no such file"; the next look sees a settled state.
    for (int attempt = 0; attempt < kResolveAttempts; ++attempt) {
        auto resolved = fs::weakly_canonical(absolute, error);
        if (!error)
            return without_trailing_separator(resolved.lexically_normal());
        // Any error other than "no such file" gives up at once; after 16 such errors in a row the
        // path is given up too.
        if (error != std::errc::no_such_file_or_directory)
            return {};
    }
    return {};
}

bool path_pattern_match(std::string_view pattern, std::string_view path) { return match_from(pattern, path); }

void FileScope::add(fs::path const& path, Grant::Reach reach)
{
    auto resolved = resolve_scope_path(path);
    if (resolved.empty())
        return;
    std::lock_guard lock(m_mutex);
    m_grants.push_back(Grant { std::move(resolved), reach });
}

void FileScope::allow_file(fs::path const& path) { add(path, Grant::Reach::Itself); }

void FileScope::allow_directory(fs::path const& path, bool recursive)
{
    add(path, recursive ? Grant::Reach::Tree : Grant::Reach::Children);
}

// A folder that is dropped grants its whole tree; anything else, including a path whose type
// cannot be read, grants only itself.
void FileScope::allow_dropped(fs::path const& path)
{
    std::error_code error;
    bool folder = fs::is_directory(path, error);
    add(path, folder ? Grant::Reach::Tree : Grant::Reach::Itself);
}

void FileScope::deny(std::string pattern)
{
    std::lock_guard lock(m_mutex);
    m_denied.push_back(std::move(pattern));
}

// Testing both forms lets a deny pattern written for either the symlinked spelling or the real
// path apply.
bool FileScope::is_denied(fs::path const& lexical, fs::path const& resolved) const
{
    return std::ranges::any_of(m_denied, [&](std::string const& pattern) {
        return path_pattern_match(pattern, lexical.native()) || path_pattern_match(pattern, resolved.native());
    });
}

std::expected<fs::path, std::string> FileScope::check(std::string_view text) const
{
    auto refuse = [&] { return std::unexpected(std::string(kForbiddenPathPrefix) + std::string(text)); };

    fs::path given(text);
    auto resolved = resolve_scope_path(given);
    if (resolved.empty())
        return refuse();
    std::error_code error;
    auto lexical = without_trailing_separator(fs::absolute(given, error).lexically_normal());

    std::lock_guard lock(m_mutex);
    // Deny is checked before grants, so a denied path is refused even when a grant covers it.
    if (is_denied(lexical, resolved) || !is_granted(resolved))
        return refuse();
    // The caller gets the resolved path, not the text it passed in.
    return resolved;
}

// The path is taken as already resolved, so it serves as both the lexical and the resolved form.
bool FileScope::allows(fs::path const& real) const
{
    std::lock_guard lock(m_mutex);
    return !is_denied(real, real) && is_granted(real);
}

bool FileScope::is_granted(fs::path const& resolved) const
{
    return std::ranges::any_of(m_grants, [&](Grant const& grant) {
        if (!is_within(grant.root, resolved))
            return false;
        // The difference is never negative here, because is_within has passed. For a Children
        // grant on "/a", "/a/b" gives 1 and is allowed, while "/a/b/c" gives 2 and is refused.
        auto extra = depth(resolved) - depth(grant.root);
        switch (grant.reach) {
        case Grant::Reach::Itself:
            return extra == 0;
        case Grant::Reach::Children:
            return extra <= 1;
        case Grant::Reach::Tree:
            return true;
        }
        return false;
    });
}

}
