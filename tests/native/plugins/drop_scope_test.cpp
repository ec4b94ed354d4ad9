// Drops: paths join the scope only when the drop happens, not while a drag passes over the window.

#include "shell/access/drop_scope.h"
#include "test_app.h"

#include <gtest/gtest.h>

namespace kadenza::shell {
namespace {

    namespace fs = std::filesystem;
    using testing::TempDir;
    using testing::write_bytes;

    TEST(DropScope, LocalFileUrisBecomePaths)
    {
        auto paths = dropped_paths({ "file:///tmp/%E5%AD%97%E5%B9%95%20a.srt", "https://example.invalid/x.srt",
            "file://otherhost/etc/passwd", "file://localhost/tmp/b.srt", "not a uri" });
        EXPECT_EQ(paths, (std::vector<fs::path> { "/tmp/字幕 a.srt", "/tmp/b.srt" }));
    }

    TEST(DropScope, OnlyADropGrants)
    {
        TempDir dir;
        fs::create_directories(dir / "folder" / "sub");
        write_bytes(dir / "file.srt", "x");
        FileScope scope;
        DropTracker tracker(scope);
        int drag_one, drag_two, drag_three;

        // Data arrives while the drag passes over the window: nothing is allowed yet.
        tracker.data_received(&drag_one, { dir / "folder", dir / "file.srt" });
        EXPECT_FALSE(scope.check((dir / "file.srt").native()));
        // Another drag starts; the first one never dropped.
        tracker.data_received(&drag_two, { dir / "other.srt" });
        tracker.dropped(&drag_two);
        EXPECT_TRUE(scope.check((dir / "other.srt").native()));
        EXPECT_FALSE(scope.check((dir / "file.srt").native()));

        // Data that arrives after the drop of its drag counts too; a folder brings its tree.
        tracker.dropped(&drag_three);
        tracker.data_received(&drag_three, { dir / "folder" });
        EXPECT_TRUE(scope.check((dir / "folder" / "sub" / "deep.srt").native()));
    }

}
}
