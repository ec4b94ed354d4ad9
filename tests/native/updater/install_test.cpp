// Installing release archives over bundle folders in a temporary tree.

#include "bundles.h"
#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/install.h"
#include "support.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

using namespace kadenza::updater;
using namespace updater_test;
namespace fs = std::filesystem;
using Kind = TarEntry::Kind;

namespace {

// Views the buffer in place as the span `install_bundle` takes; the span points into `b` and is
// valid only while `b` lives.
std::span<std::uint8_t const> as_bytes(Bytes const& b) { return { b.data(), b.size() }; }

// The 0.2.0 release with one entry of each kind the installer must place: folders, an executable,
// a plain file, a relative link and a hard link. Order matters to callers: entry 0 is the top
// folder and entry 4 is `Info.plist`, which AReadOnlyBundleStaysUpdatableByItsOwner rewrites by
// index. `top` names the top folder in the archive; the install puts it in under the bundle's own
// name, whatever `top` says.
std::vector<TarEntry> release_entries(std::string const& top = "Kadenza.app")
{
    // A hard link's content is its target's path inside the archive, so it carries `top` as well;
    // a symbolic link's content is its target relative to its own folder, so `Current` names
    // `Contents/MacOS`.
    return {
        { Kind::Directory, top, "", 0755 },
        { Kind::Directory, top + "/Contents", "", 0755 },
        { Kind::Directory, top + "/Contents/MacOS", "", 0755 },
        { Kind::File, top + "/Contents/MacOS/kadenza", "#!/bin/sh\necho 0.2.0\n", 0755 },
        { Kind::File, top + "/Contents/Info.plist", "<plist>0.2.0</plist>", 0644 },
        { Kind::Symlink, top + "/Contents/Current", "MacOS", 0777 },
        { Kind::Hardlink, top + "/Contents/MacOS/kadenza-again", top + "/Contents/MacOS/kadenza", 0755 },
    };
}

// Working folders left in `folder`: the install's prefixes, hidden where they were made beside
// the bundle because the temporary folder is on another file system.
std::vector<std::string> leftovers(fs::path const& folder, std::string_view prefix = "kadenza-")
{
    // Only direct children are listed, so a single empty result shows that the install removed
    // every working folder it made there.
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(prefix))
            names.push_back(e.path().filename().string());
    return names;
}

// Every entry of a bundle with its kind, permissions and content, to tell a complete bundle from
// a broken one.
std::map<std::string, std::string> tree_of(fs::path const& root)
{
    std::map<std::string, std::string> tree;
    // A missing bundle gives an empty map, which never equals a complete bundle's tree, so a lost
    // bundle fails any comparison.
    if (!fs::exists(fs::symlink_status(root)))
        return tree;
    // Uses `symlink_status` and checks for a link first, so a link is described by the text it
    // holds and is never followed to its target.
    auto describe = [](fs::path const& p) {
        auto status = fs::symlink_status(p);
        // The permission bits as a decimal number; it is computed for every entry but only folders
        // and files include it.
        auto mode = std::to_string(static_cast<unsigned>(status.permissions()));
        if (fs::is_symlink(status))
            return "link " + fs::read_symlink(p).string();
        if (fs::is_directory(status))
            return "folder " + mode;
        return "file " + mode + " " + read_text(p);
    };
    // The root is recorded under `.` so that the bundle folder's own mode is compared too.
    tree["."] = describe(root);
    // The iterator does not follow links to folders by default, so `Contents/Current` is listed
    // once as a link rather than walked as a second copy of `MacOS`.
    for (auto const& e : fs::recursive_directory_iterator(root))
        tree[fs::relative(e.path(), root).string()] = describe(e.path());
    return tree;
}

// Stands in for the administrator: refuses, or grants the rights (the parent becomes writable)
// and runs the real two-step shell command.
class FakeAdmin : public AdminMover {
public:
    // When set, `replace` records the call and fails with the dismissal text without touching
    // anything.
    bool refuse = false;
    // Every (bundle, replacement) pair asked for, so tests can count administrator requests and
    // check which path was named.
    std::vector<std::pair<fs::path, fs::path>> calls;
    // The folder made writable again before the real move is run.
    fs::path locked_parent;

    std::expected<void, std::string> replace(fs::path const& bundle, fs::path const& replacement) override
    {
        calls.emplace_back(bundle, replacement);
        if (refuse)
            return std::unexpected(std::string("User canceled."));
        // Gives the current user the rights that the real `rm -rf` and `mv` need in the locked
        // folder.
        make_writable(locked_parent);
        // Already root, or the folder's owner: no pkexec needed to run the real command.
        ShellAdminMover shell([](std::function<void()> work) { work(); }, {});
        return shell.replace(bundle, replacement);
    }
};

// Each test gets a fresh temporary tree with `tmp` and `Applications`; since the fixture is
// rebuilt per test, tests may change `settings` freely.
class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        // `dir` is declared before these paths, so it already exists when `SetUp` derives them
        // from it.
        temp_root = dir / "tmp";
        apps = dir / "Applications";
        fs::create_directories(temp_root);
        fs::create_directories(apps);
        // Points the install's working folders at `tmp`, which is what `leftovers(temp_root)`
        // inspects after each install.
        settings.temp_root = temp_root;
    }

    std::string install(Bytes const& archive, fs::path const& bundle)
    {
        // `Contents/MacOS/kadenza` is the executable that the release must hold for the install to
        // go on; RefusesAReleaseThatCannotStart checks the refusals this path causes.
        auto result = install_bundle(as_bytes(archive), bundle, "Contents/MacOS/kadenza", settings);
        // Folding success into the text `ok` lets every test compare the outcome with one
        // `EXPECT_EQ`, success and failure alike.
        return result ? "ok" : result.error();
    }

    TempDir dir;
    fs::path temp_root, apps;
    InstallSettings settings;
};

}

// An executable under `Contents/MacOS` gives the `.app` folder; one elsewhere gives the folder
// that holds it. The last case lies one level too deep, and the result is still two levels above
// its folder.
TEST(BundlePath, IsTheAppFolderOrTheExecutablesFolder)
{
    struct Case {
        char const* executable;
        char const* bundle;
    };
    Case const cases[] = {
        { "/Applications/Kadenza.app/Contents/MacOS/kadenza", "/Applications/Kadenza.app" },
        { "/Users/a b/Kadenza（SRT）.app/Contents/MacOS/Kadenza", "/Users/a b/Kadenza（SRT）.app" },
        { "/opt/kadenza/bin/kadenza", "/opt/kadenza/bin" },
        { "/x/Contents/MacOS/y/kadenza", "/x/Contents" }, // two levels above the executable's folder
    };
    // `value()` throws when a case yields an error, which fails the test with an exception instead
    // of a mismatch.
    for (auto const& c : cases)
        EXPECT_EQ(bundle_path_for(c.executable).value(), c.bundle) << c.executable;
    // A bare name has no folder to take, which gives its own error; the empty path gives the
    // system's text for a missing file.
    EXPECT_EQ(bundle_path_for("kadenza").error(), errors::kNoExtractPath);
    EXPECT_EQ(bundle_path_for("").error(), "No such file or directory (os error 2)");
}

// Only a path whose last two folders are exactly `Contents` and `MacOS` yields the executable's
// path inside the bundle. A longer name, an extra folder level or different letter case yields
// nothing.
TEST(BundlePath, InstallsOnlyWhereTheExecutableLiesInContentsMacOS)
{
    struct Case {
        char const* executable;
        std::optional<fs::path> inside; // none: no install
    };
    Case const cases[] = {
        { "/Applications/Kadenza.app/Contents/MacOS/kadenza", "Contents/MacOS/kadenza" },
        { "/Users/a b/Kadenza（SRT）.app/Contents/MacOS/Kadenza", "Contents/MacOS/Kadenza" },
        { "/Tools/Contents/MacOSX/prog", std::nullopt },
        { "/Tools/XContents/MacOS/prog", std::nullopt },
        { "/Tools/Contents/MacOS/bin/prog", std::nullopt },
        { "/Tools/contents/macos/prog", std::nullopt },
        { "/opt/kadenza/bin/kadenza", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(executable_in_bundle(c.executable), c.inside) << c.executable;
}

// Each path is put in single quotes, inside which `$`, `"` and `\` stay literal; an embedded `'`
// becomes `'\''`, which closes the quote, adds an escaped quote and reopens it. The `&&` runs `mv`
// only after `rm -rf` succeeded.
TEST(AdminCommand, QuotesEveryPathAsOneWord)
{
    EXPECT_EQ(admin_shell_command("/Applications/It's \"K\" $HOME\\.app", "/tmp/kadenza-release-abc123"),
        "rm -rf '/Applications/It'\\''s \"K\" $HOME\\.app' && mv -f '/tmp/kadenza-release-abc123' "
        "'/Applications/It'\\''s \"K\" $HOME\\.app'");
    // The shell command becomes an AppleScript string in double quotes, so each `"` in it gains a
    // backslash; the C++ literal doubles every backslash once more.
    EXPECT_EQ(admin_apple_script("/Applications/A \"B\".app", "/tmp/n"),
        "do shell script \"rm -rf '/Applications/A \\\"B\\\".app' && mv -f '/tmp/n' '/Applications/A \\\"B\\\".app'\" "
        "with administrator privileges");
    // Worked through: the path `/A\B` is `'/A\B'` in the shell command, `'/A\\B'` in the
    // AppleScript string, and `'/A\\\\B'` in this C++ literal.
    EXPECT_EQ(admin_apple_script("/A\\B", "/tmp/n"),
        "do shell script \"rm -rf '/A\\\\B' && mv -f '/tmp/n' '/A\\\\B'\" with administrator privileges");
}

// The installed name, with its full-width brackets, differs from the archive's top folder
// `kadenza-0.2.0`, so this shows that the release takes the bundle's name and is not unpacked
// under its own.
TEST_F(Install, ReplacesTheBundleUnderItsInstalledName)
{
    fs::path bundle = apps / "Kadenza（SRT）.app";
    make_installed_bundle(bundle);
    // A file that only the previous bundle has; its absence afterwards shows the bundle was
    // replaced, not merged.
    write_file(bundle / "Contents/old-only", "gone after the update");

    EXPECT_EQ(install(make_tar_gz(release_entries("kadenza-0.2.0")), bundle), "ok");

    EXPECT_EQ(read_text(bundle / "Contents/MacOS/kadenza"), "#!/bin/sh\necho 0.2.0\n");
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>");
    EXPECT_FALSE(fs::exists(bundle / "Contents/old-only"));
    EXPECT_EQ(fs::status(bundle / "Contents/MacOS/kadenza").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::status(bundle / "Contents/Info.plist").permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(fs::status(bundle).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::read_symlink(bundle / "Contents/Current"), "MacOS");
    // `kadenza` and `kadenza-again` share one inode, so the hard link survived as a link rather
    // than a second copy.
    EXPECT_EQ(fs::hard_link_count(bundle / "Contents/MacOS/kadenza"), 2u);
    EXPECT_FALSE(fs::exists(apps / "kadenza-0.2.0"));
    EXPECT_TRUE(leftovers(temp_root).empty());
    // The bundle is the only entry left in `Applications`: no working folder or renamed release
    // remains beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), {}), 1);
}

// Each bad entry is added after a valid release, and the install must fail before the installed
// bundle is moved, so the bundle still runs 0.1.1. By the time `Current/evil` is reached,
// `Current` already exists as a link to `MacOS`.
TEST_F(Install, RefusesEntriesThatWouldLandOutsideBeforeMovingAnything)
{
    struct Case {
        char const* name;
        TarEntry bad;
        std::string error;
    };
    auto outside = [](std::string entry) { return "archive entry `" + entry + "` would be written outside the new app"; };
    Case const cases[] = {
        { "dot-dot path", { Kind::File, "Kadenza.app/Contents/../../../escaped", "x" }, outside("Kadenza.app/Contents/../../../escaped") },
        { "absolute path", { Kind::File, "/escaped-absolute", "x" }, outside("/escaped-absolute") },
        { "link climbing out", { Kind::Symlink, "Kadenza.app/Contents/out", "../../escaped" }, outside("Kadenza.app/Contents/out") },
        { "absolute link", { Kind::Symlink, "Kadenza.app/Contents/etc", "/etc" }, outside("Kadenza.app/Contents/etc") },
        { "hard link out", { Kind::Hardlink, "Kadenza.app/Contents/passwd", "../etc/passwd" }, outside("Kadenza.app/Contents/passwd") },
        { "write through a link", { Kind::File, "Kadenza.app/Contents/Current/evil", "x" }, "" },
        { "fifo", { Kind::Fifo, "Kadenza.app/Contents/pipe", "" },
            "archive entry `Kadenza.app/Contents/pipe` is neither a file, a folder nor a link" },
    };
    for (auto const& c : cases) {
        fs::path bundle = apps / "Kadenza.app";
        make_installed_bundle(bundle);
        auto entries = release_entries();
        entries.push_back(c.bad);

        auto result = install(make_tar_gz(entries), bundle);
        EXPECT_NE(result, "ok") << c.name;
        // An empty expected text accepts any failure, since only the refusal itself is checked for
        // writing through a link.
        if (!c.error.empty()) {
            EXPECT_EQ(result, c.error) << c.name;
        }
        EXPECT_EQ(read_text(bundle / "Contents/MacOS/kadenza"), "#!/bin/sh\necho 0.1.1\n") << c.name;
        // Checks the places the bad entries aim at: the test's folder, the applications folder and
        // the file system root.
        EXPECT_FALSE(fs::exists(dir / "escaped")) << c.name;
        EXPECT_FALSE(fs::exists(apps / "escaped")) << c.name;
        EXPECT_FALSE(fs::exists("/escaped-absolute")) << c.name;
        EXPECT_TRUE(leftovers(temp_root).empty()) << c.name;
    }
}

TEST_F(Install, ArchiveReaderFailuresLeaveTheBundleAlone)
{
    fs::path bundle = apps / "Kadenza.app";
    make_installed_bundle(bundle);
    auto entries = release_entries();
    std::string noise;
    // Each step advances `x` and appends one byte taken from it, until the file holds 65536 varied
    // bytes and so makes up most of the archive.
    for (std::uint32_t x = 1; noise.size() < 65536;)
        noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    entries.push_back({ Kind::File, "Kadenza.app/Contents/Resources.bin", noise });
    auto archive = make_tar_gz(entries);
    // Cut inside the last file's data.
    Bytes truncated(archive.begin(), archive.begin() + static_cast<long>(archive.size() / 2));
    // Eight bytes that are not gzip data at all, so the reader fails at its first check rather
    // than partway through.
    Bytes not_gzip = { 'P', 'K', 3, 4, 0, 0, 0, 0 };

    // Both broken inputs go against the same bundle; after each one the bundle must be unchanged
    // and `tmp` empty.
    for (auto const* bytes : { &truncated, &not_gzip }) {
        EXPECT_NE(install(*bytes, bundle), "ok");
        EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>");
        EXPECT_TRUE(leftovers(temp_root).empty());
    }
}

// With the exchange refused, the install takes two renames: the first moves the previous bundle
// aside and the second moves the release in. Failing only the second call leaves the third one,
// which puts the previous bundle back, to succeed.
TEST_F(Install, PutsThePreviousBundleBackWhenTheNewOneCannotMoveIn)
{
    fs::path bundle = apps / "Kadenza.app";
    make_installed_bundle(bundle);
    // A file system that cannot exchange two paths in one step.
    settings.exchange = [](fs::path const&, fs::path const&) { return EINVAL; };
    int calls = 0;
    // `calls` counts renames across the whole install, so `2` is the rename that moves the release
    // in.
    settings.rename = [&](fs::path const& from, fs::path const& to) {
        if (++calls == 2) // moving the release in
            return EXDEV;
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    // A failing step's text is the system's message followed by its error number.
    EXPECT_EQ(install(make_tar_gz(release_entries()), bundle), "Invalid cross-device link (os error 18)");
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>");
    EXPECT_TRUE(leftovers(temp_root).empty());

    // When even the way back is refused, the previous bundle is kept where it is and named.
    calls = 0;
    // From the second call on, every rename fails, including the one that would put the previous
    // bundle back, so the failure text must say where the bundle was left.
    settings.rename = [&](fs::path const& from, fs::path const& to) {
        if (++calls >= 2)
            return EXDEV;
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    auto result = install(make_tar_gz(release_entries()), bundle);
    EXPECT_TRUE(result.starts_with("Invalid cross-device link (os error 18); the previous app was kept at ")) << result;
    // `" kept at "` is 9 characters long, so the rest of the text is the path where the previous
    // bundle now lies.
    auto kept = fs::path(result.substr(result.find(" kept at ") + 9));
    EXPECT_EQ(read_text(kept / "Contents/Info.plist"), "<plist>0.1.1</plist>");
}

// Each case makes a different step answer EBUSY: the exchange itself, or the rename used once the
// exchange is refused. Both must report EBUSY and leave the bundle and `tmp` as they were.
TEST_F(Install, OtherRenameFailuresGiveTheSystemText)
{
    auto busy = [](fs::path const&, fs::path const&) { return EBUSY; };
    auto unsupported = [](fs::path const&, fs::path const&) { return EINVAL; };
    struct Case {
        char const* name;
        // Declared with the settings' own types, so the lambdas and `nullptr` in the table convert
        // to them.
        decltype(settings.exchange) exchange;
        decltype(settings.rename) rename;
    };
    Case const cases[] = {
        { "the exchange", busy, nullptr },
        { "the rename where no exchange is possible", unsupported, busy },
    };
    fs::path bundle = apps / "Kadenza.app";
    make_installed_bundle(bundle);
    for (auto const& c : cases) {
        settings.exchange = c.exchange;
        settings.rename = c.rename;
        EXPECT_EQ(install(make_tar_gz(release_entries()), bundle), "Device or resource busy (os error 16)") << c.name;
        EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>") << c.name;
        EXPECT_TRUE(leftovers(temp_root).empty()) << c.name;
    }
}

TEST_F(Install, AsksTheAdministratorWhenTheFolderRefusesUs)
{
    // A quote, a double quote and a blank in the path must reach the shell as one word.
    fs::path parent = apps / "It's a \"shared\" folder";
    fs::path bundle = parent / "Kadenza（SRT）.app";
    make_installed_bundle(bundle);
    // Some machines refuse no rename on account of a folder's mode, so the case cannot be made
    // there and the test skips.
    if (!make_unwritable(parent))
        GTEST_SKIP() << "this machine cannot make a folder refuse renames";

    // `settings.admin` holds it shared; the reference lets the test flip `refuse` between the two
    // installs and read `calls` afterwards.
    auto fake = std::make_shared<FakeAdmin>();
    auto& admin = *fake;
    admin.locked_parent = parent;
    settings.admin = fake;

    admin.refuse = true;
    EXPECT_EQ(install(make_tar_gz(release_entries()), bundle), errors::kAdminMoveFailed);
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>");
    EXPECT_TRUE(leftovers(temp_root).empty());
    // The refused move reaches the administrator exactly once, and it names the installed bundle,
    // not its folder.
    ASSERT_EQ(admin.calls.size(), 1u);
    EXPECT_EQ(admin.calls[0].first, bundle);

    admin.refuse = false;
    EXPECT_EQ(install(make_tar_gz(release_entries()), bundle), "ok");
    // The mover left the folder writable; making it writable again also covers the case where the
    // install failed before the mover ran, so the folder can be read and the temporary tree
    // removed.
    make_writable(parent);
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>");
    EXPECT_EQ(fs::read_symlink(bundle / "Contents/Current"), "MacOS");
    EXPECT_TRUE(leftovers(temp_root).empty());
    // After the administrator's move, only the bundle stands in the folder, with no working folder
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), {}), 1);
}

TEST_F(Install, WithoutAnAdministratorARefusedMoveFails)
{
    fs::path parent = apps / "locked";
    fs::path bundle = parent / "Kadenza.app";
    make_installed_bundle(bundle);
    if (!make_unwritable(parent))
        GTEST_SKIP() << "this machine cannot make a folder refuse renames";
    // Without `settings.admin`, a folder that refuses the move ends the install with the
    // administrator error instead of any other way round.
    EXPECT_EQ(install(make_tar_gz(release_entries()), bundle), errors::kAdminMoveFailed);
    make_writable(parent);
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>");
}

TEST_F(Install, ARefusedElevationRunsNothing)
{
    fs::path parent = apps / "locked";
    fs::path bundle = parent / "Kadenza.app";
    make_installed_bundle(bundle);
    if (!make_unwritable(parent))
        GTEST_SKIP() << "this machine cannot make a folder refuse renames";
    // `false` stands for a credentials prompt the user dismissed.
    settings.admin = std::make_shared<ShellAdminMover>([](std::function<void()> work) { work(); }, std::vector<std::string> { "false" });
    EXPECT_EQ(install(make_tar_gz(release_entries()), bundle), errors::kAdminMoveFailed);
    make_writable(parent);
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>");
    EXPECT_EQ(read_text(bundle / "Contents/MacOS/kadenza"), "#!/bin/sh\necho 0.1.1\n");
    EXPECT_TRUE(leftovers(temp_root).empty());
}

TEST_F(Install, AFullDiskFailsTheInstallBeforeAnythingMoves)
{
    // `4 << 20` is 4 MiB; both the working folders and the bundle live on this small disk.
    TmpfsMount disk(dir / "small", 4 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (it needs root), so the full disk is not tried";
    settings.temp_root = dir / "small/tmp";
    fs::create_directories(*settings.temp_root);
    fs::path bundle = dir / "small/Applications/Kadenza.app";
    make_installed_bundle(bundle);

    struct Case {
        char const* name;
        std::vector<TarEntry> extra;
    };
    std::vector<TarEntry> many;
    many.push_back({ Kind::Directory, "Kadenza.app/Contents/Resources", "", 0755 });
    // 2000 files of 4096 bytes hold 8,192,000 bytes, nearly twice the 4,194,304 bytes the disk
    // offers.
    for (int i = 0; i < 2000; ++i)
        many.push_back({ Kind::File, "Kadenza.app/Contents/Resources/r" + std::to_string(i), std::string(4096, 'r') });
    Case const cases[] = {
        { "thousands of small files", many },
        { "one file larger than the disk", { { Kind::File, "Kadenza.app/Contents/Resources.bin", std::string(6 << 20, 'b') } } },
    };
    for (auto const& c : cases) {
        auto entries = release_entries();
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        // Either way, running out of space must fail the unpacking while the previous bundle still
        // stands, with the system's text for a full disk.
        EXPECT_EQ(install(make_tar_gz(entries), bundle), "No space left on device (os error 28)") << c.name;
        EXPECT_EQ(read_text(bundle / "Contents/MacOS/kadenza"), "#!/bin/sh\necho 0.1.1\n") << c.name;
        EXPECT_TRUE(leftovers(*settings.temp_root).empty()) << c.name;
    }
}

// A reference install gives the tree a finished install leaves. Each round kills the install at
// one more step, and after each kill the bundle must match either the previous tree or the
// finished one, never anything in between.
TEST_F(Install, AKillAtAnyStepLeavesACompleteBundle)
{
    auto archive = make_tar_gz(release_entries());
    fs::path bundle = apps / "Kadenza.app";
    make_installed_bundle(bundle);
    auto const previous = tree_of(bundle);
    fs::path reference = dir / "reference/Kadenza.app";
    make_installed_bundle(reference);
    ASSERT_EQ(install(archive, reference), "ok");
    auto const next = tree_of(reference);

    for (int stop = 1;; ++stop) {
        int reached = 0;
        // Every step the install reports counts, whatever its name; the child kills itself at step
        // `stop`.
        settings.on_step = [&](std::string_view) {
            if (++reached == stop)
                raise(SIGKILL);
        };
        int status = run_in_child([&] { return install_bundle(as_bytes(archive), bundle, "Contents/MacOS/kadenza", settings) ? 0 : 1; });
        auto now = tree_of(bundle);
        EXPECT_TRUE(now == previous || now == next) << "killed at step " << stop << ", " << now.size() << " entries left";
        // Once `stop` is beyond the last step, no kill happens, so the install ran to its end and
        // must have left the finished tree; that ends the loop.
        if (status != 128 + SIGKILL) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(now, next);
            break;
        }
        // The next round starts from the previous bundle again, without what the killed one left.
        fs::remove_all(bundle);
        make_installed_bundle(bundle);
        for (auto const& e : fs::directory_iterator(temp_root))
            fs::remove_all(e.path());
    }
}

// Mounting a tmpfs over `Applications` puts the bundle on another file system than `tmp`, where no
// rename can cross. The working folders must then be made beside the bundle, hidden by a leading
// dot, and be gone afterwards.
TEST_F(Install, KeepsItsWorkingFoldersOnTheBundlesFileSystem)
{
    TmpfsMount other(apps, 16 << 20);
    if (!other.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (it needs root), so no second file system is tried";
    fs::path bundle = apps / "Kadenza.app";
    make_installed_bundle(bundle);
    std::vector<std::string> beside;
    settings.on_step = [&](std::string_view step) {
        // Takes the names at the moment the release is unpacked, while both working folders exist.
        if (step == "unpacked")
            beside = leftovers(apps, ".kadenza-");
    };
    EXPECT_EQ(install(make_tar_gz(release_entries()), bundle), "ok");
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>");
    ASSERT_EQ(beside.size(), 2u);
    // Sorting puts `previous` before `release`, so each name can be checked by its position.
    std::sort(beside.begin(), beside.end());
    EXPECT_TRUE(beside[0].starts_with(".kadenza-previous-")) << beside[0];
    EXPECT_TRUE(beside[1].starts_with(".kadenza-release-")) << beside[1];
    EXPECT_TRUE(leftovers(apps, ".kadenza-").empty());
    EXPECT_TRUE(leftovers(temp_root).empty());

    // Where the bundle's folder takes no working folders, the administrator moves the release in.
    fs::path locked = apps / "locked";
    fs::path locked_bundle = locked / "Kadenza.app";
    make_installed_bundle(locked_bundle);
    if (!make_unwritable(locked))
        GTEST_SKIP() << "this machine cannot make a folder refuse renames";
    auto admin = std::make_shared<FakeAdmin>();
    admin->locked_parent = locked;
    settings.admin = admin;
    EXPECT_EQ(install(make_tar_gz(release_entries()), locked_bundle), "ok");
    make_writable(locked);
    EXPECT_EQ(admin->calls.size(), 1u);
    EXPECT_EQ(read_text(locked_bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>");
    EXPECT_TRUE(leftovers(temp_root).empty());
}

// Links are judged by following the links the archive itself made. For example, `y` → `x/b/..`
// looks inside, but `x/b` is `..`, so it resolves to `Kadenza.app/..`, which is outside.
// `Versions` → `Current/..` is `Contents`, which is inside, and a link through a missing folder is
// accepted.
TEST_F(Install, JudgesLinksByWhereTheyLeadThroughTheUnpackedTree)
{
    struct Case {
        char const* name;
        std::vector<TarEntry> extra;
        std::string outcome;
    };
    auto leads_outside = [](std::string link) { return "the link `" + link + "` leads outside the new app"; };
    Case const cases[] = {
        { "a link through a link that climbs",
            { { Kind::Directory, "Kadenza.app/x", "", 0755 }, { Kind::Symlink, "Kadenza.app/x/b", ".." },
                { Kind::Symlink, "Kadenza.app/y", "x/b/.." } },
            leads_outside("y") },
        { "a chain of links",
            { { Kind::Directory, "Kadenza.app/x", "", 0755 }, { Kind::Symlink, "Kadenza.app/x/b", ".." },
                { Kind::Symlink, "Kadenza.app/y2", "x/b/.." }, { Kind::Symlink, "Kadenza.app/y3", "y2/outside" } },
            leads_outside("y2") },
        { "a folder replaced by a link",
            { { Kind::Directory, "Kadenza.app/x", "", 0755 }, { Kind::Directory, "Kadenza.app/x/b", "", 0755 },
                { Kind::Symlink, "Kadenza.app/y", "x/b/.." }, { Kind::Symlink, "Kadenza.app/x/b", ".." } },
            leads_outside("y") },
        { "a hard link to a symbolic link",
            { { Kind::Symlink, "Kadenza.app/Contents/up", ".." }, { Kind::Hardlink, "Kadenza.app/h", "Kadenza.app/Contents/up" } },
            "archive entry `Kadenza.app/h` is a hard link to a symbolic link" },
        { "links that stay inside through links",
            { { Kind::Symlink, "Kadenza.app/Contents/Versions", "Current/.." },
                { Kind::Symlink, "Kadenza.app/app", "Contents/Current/kadenza" },
                { Kind::Symlink, "Kadenza.app/dangling", "Contents/missing/.." } },
            "ok" },
    };
    for (auto const& c : cases) {
        fs::path bundle = apps / "Kadenza.app";
        // Each case starts from the previous bundle again, since the last case succeeds and
        // replaces it.
        fs::remove_all(bundle);
        make_installed_bundle(bundle);
        auto entries = release_entries();
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(install(make_tar_gz(entries), bundle), c.outcome) << c.name;
        if (c.outcome != "ok") {
            EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>") << c.name;
        }
        EXPECT_TRUE(leftovers(temp_root).empty()) << c.name;
    }
}

TEST_F(Install, ReadsTheArchiveAsGzipThenTarOnly)
{
    fs::path bundle = apps / "Kadenza.app";
    make_installed_bundle(bundle);
    // Plain tar (no gzip layer) and gzip wrapped twice are both refused with the same error; only
    // exactly one gzip layer is read.
    for (int layers : { 0, 2 }) {
        EXPECT_EQ(install(make_tar(release_entries(), layers), bundle), errors::kNotGzipTar) << layers << " gzip layers";
        EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>");
        EXPECT_TRUE(leftovers(temp_root).empty());
    }
    EXPECT_EQ(install(make_tar(release_entries(), 1), bundle), "ok");
}

// Run as an ordinary user, who can remove entries only from folders they may write. The previous
// bundle's `Locked` and the release's `Resources` are both 0555, so whichever tree the install
// removes has a read-only folder in it.
TEST_F(Install, RemovesReadOnlyFoldersInBothTreesForAUserWhoIsNotRoot)
{
    auto account = unprivileged_account();
    if (!account)
        GTEST_SKIP() << "no account other than root to run as (no `nobody`)";
    fs::path bundle = apps / "Kadenza.app";
    auto entries = release_entries();
    entries.push_back({ Kind::Directory, "Kadenza.app/Contents/Resources", "", 0555 });
    entries.push_back({ Kind::File, "Kadenza.app/Contents/Resources/new", "kept read-only" });
    // Owned by root in the archive: the writer drops its set-user-ID bit, and the install goes on.
    entries.push_back({ Kind::File, "Kadenza.app/Contents/MacOS/helper", "#!/bin/sh\n", 04755 });
    auto escaping = entries;
    // From `Resources`, `../../..` climbs past `Contents` and `Kadenza.app` into the folder that
    // holds the unpacked release, so the release is refused after it has been unpacked.
    escaping.push_back({ Kind::Symlink, "Kadenza.app/Contents/Resources/up", "../../.." });

    struct Case {
        char const* name;
        Bytes archive;
        char const* version; // in the bundle afterwards
    };
    Case const cases[] = {
        { "an install that succeeds", make_tar_gz(entries), "0.2.0" },
        { "an install that fails after unpacking", make_tar_gz(escaping), "0.1.1" },
    };
    // Gives the owner full rights over the whole tree first, so `rm -rf` can empty the read-only
    // folders a case left; chmod errors are hidden.
    auto wipe = [](fs::path const& path) { run("chmod -R u+rwx " + shell_quote(path) + " 2>/dev/null; rm -rf " + shell_quote(path)); };
    for (auto const& c : cases) {
        wipe(bundle);
        make_installed_bundle(bundle);
        fs::create_directories(bundle / "Contents/Locked");
        write_file(bundle / "Contents/Locked/old", "in a read-only folder");
        // `-h` changes the links themselves rather than their targets, so the whole tree, `tmp`
        // included, belongs to the account the child becomes.
        ASSERT_EQ(run("chown -hR " + std::to_string(account->uid) + ":" + std::to_string(account->gid) + " " + shell_quote(dir.path())), 0);
        chmod(dir.path().c_str(), 0755);
        // Made read-only only after the file was written into it.
        chmod((bundle / "Contents/Locked").c_str(), 0555);

        int status = run_in_child([&] {
            if (!become(*account))
                return 3;
            return install_bundle(as_bytes(c.archive), bundle, "Contents/MacOS/kadenza", settings) ? 0 : 1;
        });
        // Status 3 is the child's own sign that it could not switch accounts, as opposed to a
        // failed install.
        ASSERT_NE(status, 3) << "could not become uid " << account->uid;
        EXPECT_EQ(status, std::string(c.version) == "0.2.0" ? 0 : 1) << c.name;
        EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>" + std::string(c.version) + "</plist>") << c.name;
        EXPECT_TRUE(leftovers(temp_root).empty()) << c.name;
        for (auto const& e : fs::directory_iterator(temp_root))
            wipe(e.path());
    }
}

// The real `tar` packs the same bundle as `.`, as `./Kadenza.app` and as `Kadenza.app`. The
// install must find the bundle's root in each layout, which the checks for a nested `MacOS` or
// `Kadenza.app` confirm.
TEST_F(Install, InstallsEveryLayoutThatHoldsTheBundle)
{
    // A release folder on disk, packed by the real tar in the ways a release maker might.
    fs::path release = dir / "release";
    fs::path made = release / "Kadenza.app";
    fs::create_directories(made / "Contents/MacOS");
    write_file(made / "Contents/MacOS/kadenza", "#!/bin/sh\necho 0.2.0\n");
    chmod((made / "Contents/MacOS/kadenza").c_str(), 0755);
    write_file(made / "Contents/Info.plist", "<plist>0.2.0</plist>");
    struct Case {
        char const* name;
        std::string tar_arguments;
    };
    Case const cases[] = {
        { "the bundle's own folder as `./`", "-C " + shell_quote(made) + " ." },
        { "the bundle below `./`", "-C " + shell_quote(release) + " ./Kadenza.app" },
        { "the bundle as the top folder", "-C " + shell_quote(release) + " Kadenza.app" },
    };
    fs::path archive = dir / "Kadenza.app.tar.gz";
    for (auto const& c : cases) {
        fs::path bundle = apps / "Kadenza.app";
        fs::remove_all(bundle);
        make_installed_bundle(bundle);
        ASSERT_EQ(run("tar -czf " + shell_quote(archive) + " " + c.tar_arguments), 0) << c.name;

        EXPECT_EQ(install(read_file(archive), bundle), "ok") << c.name;
        EXPECT_EQ(read_text(bundle / "Contents/MacOS/kadenza"), "#!/bin/sh\necho 0.2.0\n") << c.name;
        EXPECT_EQ(fs::status(bundle / "Contents/MacOS/kadenza").permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << c.name;
        EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>") << c.name;
        EXPECT_FALSE(fs::exists(bundle / "MacOS")) << c.name;
        EXPECT_FALSE(fs::exists(bundle / "Kadenza.app")) << c.name;
        EXPECT_TRUE(leftovers(temp_root).empty()) << c.name;
    }
}

TEST_F(Install, RefusesAReleaseThatCannotStart)
{
    auto without = [](std::string const& path) {
        auto entries = release_entries();
        // Drops entries whose path or content is `path`, so removing the executable also drops the
        // hard link `kadenza-again`, which names it as its target.
        std::erase_if(entries, [&](TarEntry const& e) { return e.path == path || e.content == path; });
        return entries;
    };
    auto with = [](std::vector<TarEntry> entries, TarEntry extra) {
        entries.push_back(std::move(extra));
        return entries;
    };
    // Moves everything up a level: `Kadenza.app/Contents/` is 21 characters, so
    // `Kadenza.app/Contents/MacOS/kadenza` becomes `Kadenza.app/MacOS/kadenza`. The entry
    // `Kadenza.app/Contents` lacks the trailing slash and stays as an empty folder.
    auto moved_up = release_entries();
    for (auto& e : moved_up) {
        if (e.path.starts_with("Kadenza.app/Contents/"))
            e.path = "Kadenza.app/" + e.path.substr(21);
        // The hard link's target moves with the file it points to.
        if (e.kind == Kind::Hardlink)
            e.content = "Kadenza.app/MacOS/kadenza";
    }
    // The links are dropped as well; otherwise `Current` would move up to `Kadenza.app` and point
    // at a `MacOS` that holds the executable.
    std::erase_if(moved_up, [](TarEntry const& e) { return e.kind == Kind::Symlink; });
    auto without_executable = without("Kadenza.app/Contents/MacOS/kadenza");

    struct Case {
        char const* name;
        std::vector<TarEntry> entries;
        std::string outcome;
    };
    // A missing executable, one a level too high, a file that may not run (0644) and a folder in
    // its place all give this same text.
    std::string const cannot_start = "the new app has no executable file at `Contents/MacOS/kadenza`";
    Case const cases[] = {
        { "no executable", without_executable, cannot_start },
        { "the executable's folder a level too high", moved_up, cannot_start },
        { "a file that may not run", with(without_executable, { Kind::File, "Kadenza.app/Contents/MacOS/kadenza", "#!/bin/sh\n", 0644 }),
            cannot_start },
        { "a folder in its place", with(without_executable, { Kind::Directory, "Kadenza.app/Contents/MacOS/kadenza", "", 0755 }),
            cannot_start },
        { "a link to the executable beside it",
            with(with(without_executable, { Kind::File, "Kadenza.app/Contents/MacOS/kadenza-0.2.0", "#!/bin/sh\n", 0755 }),
                { Kind::Symlink, "Kadenza.app/Contents/MacOS/kadenza", "kadenza-0.2.0" }),
            errors::linked_in_release("Contents/MacOS/kadenza") },
    };
    for (auto const& c : cases) {
        fs::path bundle = apps / "Kadenza.app";
        fs::remove_all(bundle);
        make_installed_bundle(bundle);
        EXPECT_EQ(install(make_tar_gz(c.entries), bundle), c.outcome) << c.name;
        if (c.outcome != "ok") {
            EXPECT_EQ(read_text(bundle / "Contents/MacOS/kadenza"), "#!/bin/sh\necho 0.1.1\n") << c.name;
            EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.1.1</plist>") << c.name;
        }
        EXPECT_TRUE(leftovers(temp_root).empty()) << c.name;
    }
}

TEST_F(Install, RemovesAPreviousBundleDeeperThanPathsReach)
{
    fs::path bundle = apps / "Kadenza.app";
    make_installed_bundle(bundle);
    make_deep_chain(bundle / "Contents/Resources", "a-deep-folder-name", 2000);
    std::vector<std::string> lines;
    settings.log = [&](std::string_view line) { lines.emplace_back(line); };
    EXPECT_EQ(install(make_tar_gz(release_entries()), bundle), "ok");
    // Googletest evaluates the streamed message only when the check fails, so `front()` is reached
    // only while `lines` holds something.
    EXPECT_TRUE(lines.empty()) << lines.front().substr(0, 300);
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>");
    EXPECT_TRUE(leftovers(temp_root).empty());
    // Removes anything left in `tmp` with `rm -rf` before the fixture tears the tree down.
    for (auto const& e : fs::directory_iterator(temp_root))
        run("rm -rf " + shell_quote(e.path()));
}

// A bind mount inside the previous bundle must survive the removal of that bundle, and be
// reported. After the exchange, the previous bundle sits in the working folder named
// `kadenza-release-`, which is why the reported path starts there.
TEST_F(Install, LeavesAFolderMountedInsideThePreviousBundleAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a folder into the previous bundle needs root";
    fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere / "inner");
    write_file(elsewhere / "data", "not the bundle's");
    write_file(elsewhere / "inner/more", "not the bundle's either");
    fs::path bundle = apps / "Kadenza.app";
    make_installed_bundle(bundle);
    fs::create_directories(bundle / "Contents/Mounted");
    fs::path outcome = dir / "outcome";
    fs::path log = dir / "log";
    settings.log = [&](std::string_view line) { std::ofstream(log, std::ios::app) << line << "\n"; };

    // In a mount namespace of its own, so the mount ends with the child whatever happens.
    int status = run_in_child([&] {
        // Private propagation keeps the bind mount from reaching the parent's namespace; status 2
        // marks a machine that refuses this, and the test skips.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 2;
        if (mount(elsewhere.c_str(), (bundle / "Contents/Mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 2;
        // The outcome goes through a file because the child hands back only its exit status.
        write_file(outcome, install(make_tar_gz(release_entries()), bundle));
        return 0;
    });
    if (status == 2)
        GTEST_SKIP() << "this machine refuses a bind mount in a mount namespace of its own";
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_text(outcome), "ok");
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.2.0</plist>");
    EXPECT_EQ(read_text(elsewhere / "data"), "not the bundle's");
    EXPECT_EQ(read_text(elsewhere / "inner/more"), "not the bundle's either");
    // One line says what was left and why.
    auto lines = read_text(log);
    // Exactly one line, whatever else was removed.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_TRUE(lines.starts_with("left " + temp_root.string() + "/kadenza-release-")) << lines;
    EXPECT_TRUE(lines.ends_with("/Contents/Mounted in place: it is on another mount\n")) << lines;
}

TEST_F(Install, AReadOnlyBundleStaysUpdatableByItsOwner)
{
    // As an ordinary user: root may move any folder, read-only or not.
    auto account = unprivileged_account();
    if (!account)
        GTEST_SKIP() << "no account other than root to run as (no `nobody`)";
    // Entry 0 is the top folder, made 0555; entry 4 is `Info.plist`, which is given `version`.
    auto read_only_release = [](std::string const& version) {
        auto entries = release_entries();
        entries[0].mode = 0555;
        entries[4].content = "<plist>" + version + "</plist>";
        return make_tar_gz(entries);
    };
    struct Case {
        char const* name;
        decltype(settings.exchange) exchange;
    };
    // A null exchange uses the install's own one-step exchange; answering EINVAL forces the
    // two-rename path instead.
    Case const cases[] = {
        { "through the exchange", nullptr },
        { "through the two renames", [](fs::path const&, fs::path const&) { return EINVAL; } },
    };
    fs::path bundle = apps / "Kadenza.app";
    fs::path outcome = dir / "outcome";
    for (auto const& c : cases) {
        run("chmod -R u+rwx " + shell_quote(bundle) + " 2>/dev/null; rm -rf " + shell_quote(bundle));
        make_installed_bundle(bundle);
        ASSERT_EQ(run("chown -hR " + std::to_string(account->uid) + ":" + std::to_string(account->gid) + " " + shell_quote(dir.path())), 0);
        chmod(dir.path().c_str(), 0755);
        settings.exchange = c.exchange;
        int status = run_in_child([&] {
            if (!become(*account))
                return 3;
            std::string first = install(read_only_release("0.2.0"), bundle);
            // `std::to_string` takes the bool as an int, so the text is `1` when the new bundle is
            // read-only.
            std::string mode = std::to_string(fs::status(bundle).permissions() == fs::perms(0555));
            std::ofstream(outcome) << first << " " << mode << ", " << install(read_only_release("0.3.0"), bundle);
            return 0;
        });
        ASSERT_EQ(status, 0) << "could not become uid " << account->uid;
        // Installed, read-only, and installed again over it.
        EXPECT_EQ(read_text(outcome), "ok 1, ok") << c.name;
        EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.3.0</plist>") << c.name;
        EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0555)) << c.name;
        EXPECT_TRUE(leftovers(temp_root).empty()) << c.name;
    }

    // An install that fails leaves the bundle read-only as it was.
    settings.exchange = [](fs::path const&, fs::path const&) { return EBUSY; };
    int status = run_in_child([&] {
        if (!become(*account))
            return 3;
        write_file(outcome, install(read_only_release("0.4.0"), bundle));
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_text(outcome), "Device or resource busy (os error 16)");
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), "<plist>0.3.0</plist>");
    EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0555));
    // Gives the owner write permission again so the temporary tree can be removed.
    chmod(bundle.c_str(), 0755);
}

TEST_F(Install, GoesOnWhereTheFileSystemStoresNoModesButTheOwnerMayUseTheBundle)
{
    struct Case {
        char const* name;
        int answer; // of the change of mode
        mode_t mode; // that the folder has all along
        std::string outcome;
    };
    Case const cases[] = {
        { "no modes stored, the owner's rights there", ENOSYS, 0700, "ok" },
        { "no modes stored, owner write permission missing", ENOSYS, 0500, "Function not implemented (os error 38)" },
        { "the change refused", EPERM, 0700, "Operation not permitted (os error 1)" },
    };
    fs::path bundle = apps / "Kadenza.app";
    for (auto const& c : cases) {
        fs::remove_all(bundle);
        make_installed_bundle(bundle);
        // Takes `c` by reference; the hook is replaced in every iteration, so it always sets the
        // current case's mode and returns its answer.
        settings.change_mode = [&](fs::path const& folder, mode_t) {
            chmod(folder.c_str(), c.mode);
            // With ENOSYS the install goes on only if the folder already grants the owner what it
            // needs: 0700 does, 0500 lacks write permission. EPERM fails whatever the mode.
            return c.answer;
        };
        EXPECT_EQ(install(make_tar_gz(release_entries()), bundle), c.outcome) << c.name;
        EXPECT_EQ(version_in(bundle), c.outcome == "ok" ? "0.2.0" : "0.1.1") << c.name;
        EXPECT_TRUE(leftovers(temp_root).empty()) << c.name;
    }
}

TEST_F(Install, NeverMovesTheBundleOnAFileSystemWhoseRenamedFoldersLoseTheirContents)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a FAT image through FUSE needs root here";
    if (run("command -v fusefat mkfs.vfat fusermount >/dev/null") != 0)
        GTEST_SKIP() << "fusefat, mkfs.vfat or fusermount is missing";
    // FAT through fusefat: no modes (a change is answered ENOSYS), and a renamed folder comes out empty.
    fs::path image = dir / "fat.img";
    fs::path disk = dir / "fat";
    fs::create_directories(disk);
    ASSERT_EQ(run("truncate -s 32M " + shell_quote(image) + " && mkfs.vfat " + shell_quote(image) + " >/dev/null"), 0);
    if (run("fusefat -o rw+ " + shell_quote(image) + " " + shell_quote(disk) + " >/dev/null") != 0)
        GTEST_SKIP() << "fusefat cannot mount here";
    // A shared pointer built from `nullptr` and a deleter still calls the deleter, so the image is
    // unmounted on every way out of the test, and before `dir` is removed.
    std::shared_ptr<void> unmount(nullptr, [&](void*) { run("fusermount -u " + shell_quote(disk)); });
    fs::path bundle = disk / "Kadenza.app";
    fs::create_directories(bundle / "Contents/MacOS");
    write_file(bundle / "Contents/MacOS/kadenza", "#!/bin/sh\necho 0.1.1\n");
    write_file(bundle / "Contents/Info.plist", "<plist>0.1.1</plist>");

    // The temporary folder is on another file system: the working folders lie beside the bundle.
    EXPECT_EQ(install(release_archive(), bundle), "Function not implemented (os error 38)");
    EXPECT_EQ(version_in(bundle), "0.1.1");
    EXPECT_EQ(read_text(bundle / "Contents/MacOS/kadenza"), "#!/bin/sh\necho 0.1.1\n");
    // No hidden working folder may remain on the FAT disk.
    EXPECT_TRUE(leftovers(disk, ".kadenza-").empty());
}
