// The file scope: nothing is allowed until picked or dropped; picks reach exactly what was picked,
// whatever tricks the path plays with "..", symlinks or a symlink swapped in afterwards.

#include "shell/access/file_scope.h"
#include "test_app.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace kadenza::shell {
namespace {

    namespace fs = std::filesystem;
    using testing::TempDir;
    using testing::write_bytes;

    // Each test builds its own tree in a fresh temporary folder, so links and renames made by one
    // test never reach another. `dir` is declared first, so it exists before the path members
    // below are built from it. The layout is: one picked file, one sibling that no pick should
    // reach, and a folder holding a direct child plus a file two levels down.
    struct Tree {
        TempDir dir;
        fs::path picked_file = dir / "picked.srt";
        fs::path sibling = dir / "secret.txt";
        fs::path folder = dir / "folder";
        fs::path nested = dir / "folder" / "sub" / "deep.srt";

        Tree()
        {
            // One call makes both "folder" and "folder/sub", so the files below can be written
            // into them.
            fs::create_directories(nested.parent_path());
            write_bytes(picked_file, "a");
            write_bytes(sibling, "b");
            write_bytes(folder / "top.srt", "c");
            write_bytes(nested, "d");
        }
    };

    // Reduces `check` to yes or no, dropping the resolved path and the error text.
    bool allowed(FileScope const& scope, fs::path const& path) { return scope.check(path.native()).has_value(); }

    TEST(FileScope, NothingIsAllowedAtStart)
    {
        Tree tree;
        FileScope scope;
        auto result = scope.check(tree.picked_file.native());
        ASSERT_FALSE(result);
        // The refusal echoes the path exactly as it was given, so an empty path yields the bare
        // prefix with nothing after the colon.
        EXPECT_EQ(result.error(), "forbidden path: " + tree.picked_file.native());
        EXPECT_EQ(scope.check("").error(), "forbidden path: ");
    }

    TEST(FileScope, PickedFileIsAllowedAndNothingBesideIt)
    {
        Tree tree;
        FileScope scope;
        scope.allow_file(tree.picked_file);
        auto result = scope.check(tree.picked_file.native());
        ASSERT_TRUE(result);
        // On success `check` answers the path it resolved to; with no dots or links in the way,
        // that is the picked path itself.
        EXPECT_EQ(*result, tree.picked_file);
        EXPECT_FALSE(allowed(scope, tree.sibling));
        EXPECT_FALSE(allowed(scope, tree.dir.path()));
        // A file pick covers that one path, not anything named below it as if it were a folder.
        EXPECT_FALSE(allowed(scope, tree.picked_file / "child"));
    }

    TEST(FileScope, SavePickOfAFileNotYetMade)
    {
        Tree tree;
        FileScope scope;
        auto target = tree.dir / "new.xlsx";
        // The grant does not need the file to exist: it holds before the file is made and still
        // holds once it has been written.
        scope.allow_file(target);
        EXPECT_TRUE(allowed(scope, target));
        write_bytes(target, "x");
        EXPECT_TRUE(allowed(scope, target));
    }

    TEST(FileScope, FolderReach)
    {
        Tree tree;
        struct Case {
            char const* name;
            bool recursive;
            bool folder, top, deep, outside;
        };
        // Each case gives the recursive flag, then whether these are allowed: the folder itself, a
        // direct child, the file two levels down, and the sibling outside. Only the deep file
        // differs between the two cases.
        for (auto const& c :
            { Case { "children only", false, true, true, false, false }, Case { "whole tree", true, true, true, true, false } }) {
            SCOPED_TRACE(c.name);
            FileScope scope;
            scope.allow_directory(tree.folder, c.recursive);
            EXPECT_EQ(allowed(scope, tree.folder), c.folder);
            EXPECT_EQ(allowed(scope, tree.folder / "top.srt"), c.top);
            // "sub" is a direct child just like "top.srt", so it is expected to be allowed in both
            // cases and reuses `c.top`.
            EXPECT_EQ(allowed(scope, tree.folder / "sub"), c.top);
            EXPECT_EQ(allowed(scope, tree.nested), c.deep);
            EXPECT_EQ(allowed(scope, tree.sibling), c.outside);
            // A name that merely starts like the folder is not inside it.
            EXPECT_FALSE(allowed(scope, tree.dir / "folder-other"));
        }
    }

    TEST(FileScope, DroppedFolderBringsItsTreeAndDroppedFileItself)
    {
        Tree tree;
        FileScope scope;
        // The kind of grant follows what the dropped path is: a folder reaches its whole tree, two
        // levels down included, while a file reaches only itself.
        scope.allow_dropped(tree.folder);
        scope.allow_dropped(tree.picked_file);
        EXPECT_TRUE(allowed(scope, tree.nested));
        EXPECT_TRUE(allowed(scope, tree.picked_file));
        EXPECT_FALSE(allowed(scope, tree.sibling));
    }

    TEST(FileScope, TraversalCannotLeaveThePick)
    {
        Tree tree;
        FileScope scope;
        scope.allow_directory(tree.folder, true);
        auto dir = tree.dir.path().native();
        // Every path enters the picked folder and then climbs out to the sibling with "..". Some
        // mix in ".", doubled slashes or a deeper detour, and each must be refused. The error
        // echoes the path as sent, not its resolved form.
        for (std::string path : {
                 dir + "/folder/../secret.txt",
                 dir + "/folder/sub/../../secret.txt",
                 dir + "/folder/./../secret.txt",
                 dir + "/folder//..//secret.txt",
             }) {
            SCOPED_TRACE(path);
            auto result = scope.check(path);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "forbidden path: " + path);
        }
        // Dots that stay inside are fine, and come back resolved.
        auto inside = scope.check(dir + "/folder/sub/../top.srt");
        ASSERT_TRUE(inside);
        // "folder/sub/../top.srt" resolves to "folder/top.srt", which is still under the recursive
        // pick, and the answer is that resolved path.
        EXPECT_EQ(*inside, tree.folder / "top.srt");
    }

    TEST(FileScope, SymlinksAreJudgedByWhereTheyLead)
    {
        Tree tree;
        FileScope scope;
        scope.allow_directory(tree.folder, true);

        // A link inside the picked folder that leads out of it.
        fs::create_symlink(tree.sibling, tree.folder / "escape.txt");
        // "up" points at the temporary root, so "folder/up/secret.txt" is spelled inside the pick
        // but lands on the sibling.
        fs::create_directory_symlink(tree.dir.path(), tree.folder / "up");
        EXPECT_FALSE(allowed(scope, tree.folder / "escape.txt"));
        EXPECT_FALSE(allowed(scope, tree.folder / "up" / "secret.txt"));

        // A link outside that leads into the picked folder reaches what the pick allows.
        fs::create_symlink(tree.nested, tree.dir / "shortcut.srt");
        // The answer is the link's target, not the link's own path, so whatever is opened
        // afterwards is the file the pick covers.
        auto through = scope.check((tree.dir / "shortcut.srt").native());
        ASSERT_TRUE(through);
        EXPECT_EQ(*through, tree.nested);
    }

    TEST(FileScope, SymlinkSwappedInAfterThePickIsRefused)
    {
        Tree tree;
        FileScope scope;
        scope.allow_file(tree.picked_file);
        // After the pick, the file's name is made into a link to the sibling. Because the check
        // follows the link at the time it runs, the old grant does not carry over to the new
        // target.
        fs::remove(tree.picked_file);
        fs::create_symlink(tree.sibling, tree.picked_file);
        EXPECT_FALSE(allowed(scope, tree.picked_file));

        // The same for a picked folder replaced by a link elsewhere.
        FileScope folder_scope;
        folder_scope.allow_directory(tree.folder, true);
        // The picked folder moves away and a link to its parent takes its name, so
        // "folder/secret.txt" would reach the sibling.
        fs::rename(tree.folder, tree.dir / "moved");
        fs::create_directory_symlink(tree.dir.path(), tree.folder);
        EXPECT_FALSE(allowed(folder_scope, tree.folder / "secret.txt"));
    }

    TEST(FileScope, PickedSymlinkAllowsItsTargetOnly)
    {
        Tree tree;
        // The picked link leads to the deep file. Checking either the link or its target passes,
        // but a file in the target's parent folder tree stays refused, so the pick did not widen
        // to a folder.
        fs::create_symlink(tree.nested, tree.dir / "link.srt");
        FileScope scope;
        scope.allow_file(tree.dir / "link.srt");
        EXPECT_TRUE(allowed(scope, tree.dir / "link.srt"));
        EXPECT_TRUE(allowed(scope, tree.nested));
        EXPECT_FALSE(allowed(scope, tree.folder / "top.srt"));
    }

    TEST(FileScope, DeniedPatternsWinOverPicks)
    {
        Tree tree;
        FileScope scope;
        scope.allow_directory(tree.dir.path(), true);
        scope.deny(tree.folder.native() + "/**");
        scope.deny(tree.dir.path().native() + "/*.txt");
        EXPECT_FALSE(allowed(scope, tree.nested));
        EXPECT_FALSE(allowed(scope, tree.folder / "top.srt"));
        EXPECT_FALSE(allowed(scope, tree.sibling));
        EXPECT_TRUE(allowed(scope, tree.picked_file));
        // A link around the denied folder still lands in it.
        fs::create_symlink(tree.nested, tree.dir / "around.srt");
        // The link sits outside the denied folder, but the denial is judged on where it resolves,
        // which is the deep file inside that folder.
        EXPECT_FALSE(allowed(scope, tree.dir / "around.srt"));
    }

    // The second look, at the path the kernel reports for what was opened: the same grants and
    // denied patterns, with no resolving of its own.
    TEST(FileScope, OpenedPathsAreJudgedByTheSameRules)
    {
        Tree tree;
        FileScope scope;
        // The rules are a single file pick, a non-recursive folder pick, and a denial of .txt
        // files directly in that folder.
        scope.allow_file(tree.picked_file);
        scope.allow_directory(tree.folder, false);
        scope.deny(tree.folder.native() + "/*.txt");
        write_bytes(tree.folder / "note.txt", "n");
        struct Case {
            fs::path real;
            bool allowed;
        };
        // The second case is a direct child of the folder pick and passes. The third passes too,
        // even though it does not exist, since `allows` does not resolve anything. The deep file
        // is beyond a non-recursive pick, and note.txt is denied. Appending " (deleted)" gives a
        // string that equals neither the picked file nor a child of the picked folder.
        for (auto const& c : {
                 Case { tree.picked_file, true },
                 Case { tree.folder / "top.srt", true },
                 Case { tree.folder / "not-yet-made.xlsx", true },
                 Case { tree.sibling, false },
                 Case { tree.nested, false },
                 Case { tree.folder / "note.txt", false },
                 Case { tree.picked_file.native() + " (deleted)", false },
             }) {
            EXPECT_EQ(scope.allows(c.real), c.allowed) << c.real;
        }
    }

    TEST(FileScope, PathPatterns)
    {
        struct Case {
            char const* pattern;
            char const* path;
            bool match;
        };
        // From these cases: "*" and "?" never match "/", and "?" matches exactly one character.
        // "**" does match across "/", but the slash written before it must still be present, so
        // "/a" alone fails. A pattern with no wildcards matches the whole path only, never a
        // prefix.
        for (auto const& c : {
                 Case { "/a/*", "/a/b", true },
                 Case { "/a/*", "/a/b/c", false },
                 Case { "/a/**", "/a/b/c", true },
                 Case { "/a/**", "/a", false },
                 Case { "/a/*.txt", "/a/x.txt", true },
                 Case { "/a/?.txt", "/a/xy.txt", false },
                 Case { "/a/?", "/a//", false },
                 Case { "/a/b", "/a/b", true },
                 Case { "/a/b", "/a/bc", false },
             }) {
            EXPECT_EQ(path_pattern_match(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
        }
    }

    TEST(FileScope, ConcurrentPicksAndChecks)
    {
        // Nothing is ever written into this folder. Every pick names a file that does not exist,
        // the same way a save pick does.
        TempDir dir;
        constexpr int kThreads = 4;
        constexpr int kFilesEach = 100;
        FileScope scope;
        // Counts two failures: a thread not seeing its own fresh pick, and a never-picked name
        // being let through.
        std::atomic<int> wrongly_allowed { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kFilesEach; ++i) {
                    auto picked = dir / ("t" + std::to_string(t) + "-" + std::to_string(i));
                    scope.allow_file(picked);
                    if (!scope.check(picked.native()))
                        ++wrongly_allowed; // a pick must be visible at once to the thread that made it
                    // The "never-" names are shared by every thread, but no thread ever picks
                    // them.
                    if (scope.check((dir / ("never-" + std::to_string(i))).native()))
                        ++wrongly_allowed;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(wrongly_allowed.load(), 0);
        // After every thread has joined, all 400 picks must still be allowed, so no pick made
        // during the others' work was lost.
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kFilesEach; ++i)
                EXPECT_TRUE(allowed(scope, dir / ("t" + std::to_string(t) + "-" + std::to_string(i))));
    }

}
}
