// Which folders an install replaces, which release layouts it takes, and which releases it refuses
// because their restart could not start them.

#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/install.h"
#include "support.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>

using namespace kadenza::updater;
using namespace updater_test;
namespace fs = std::filesystem;
using Kind = TarEntry::Kind;

namespace {

// The two scripts differ only in the version they echo, so comparing an executable's text tells
// which release a bundle holds; make_bundle_folder also picks the notes text by comparing against
// kNewExecutable.
std::string const kNewExecutable = "#!/bin/sh\necho 0.2.0\n";
std::string const kOldExecutable = "#!/bin/sh\necho 0.1.1\n";

// Builds a property list whose only key is CFBundleExecutable, the file under Contents/MacOS that
// the restart starts; tests pass other names here to steer which file the install checks.
std::string info_plist(std::string const& executable)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n<key>CFBundleExecutable</key><string>" + executable
        + "</string>\n</dict></plist>\n";
}

// A bundle folder as it stands on disk: the previous version, or a release before it is packed.
void make_bundle_folder(fs::path const& folder, std::string const& executable_text)
{
    // Both folders are made before any file is written into them, because write_file is only ever
    // given paths inside folders that already exist.
    fs::create_directories(folder / "Contents/MacOS");
    fs::create_directories(folder / "Contents/Resources");
    write_file(folder / "Contents/MacOS/kadenza", executable_text);
    // An explicit 0755 makes the executable runnable and gives snapshots an exact mode to compare,
    // whatever mode write_file leaves behind.
    chmod((folder / "Contents/MacOS/kadenza").c_str(), 0755);
    write_file(folder / "Contents/Info.plist", info_plist("kadenza"));
    // The notes text follows the version, so a snapshot comparison also notices a bundle whose
    // Resources folder was left from the old release.
    write_file(folder / "Contents/Resources/notes.txt", executable_text == kNewExecutable ? "new notes" : "old notes");
}

// Every entry below `root` (and `root` itself as ".") with its kind, permissions and content.
std::map<std::string, std::string> snapshot(fs::path const& root)
{
    // Uses lstat, so a link is described as a link to its target and not followed; a path that
    // cannot be read gives "missing" instead of throwing. The mask keeps the permission, setuid,
    // setgid and sticky bits and drops the file type bits, for example 040751 becomes 0751, which
    // prints as "489".
    auto describe = [](fs::path const& p) {
        struct stat status { };
        if (lstat(p.c_str(), &status) != 0)
            return std::string("missing");
        std::string mode = std::to_string(status.st_mode & 07777);
        if (S_ISLNK(status.st_mode))
            return "link to " + fs::read_symlink(p).string();
        if (S_ISDIR(status.st_mode))
            return "folder " + mode;
        return "file " + mode + " " + read_text(p);
    };
    // Keys are relative paths in a sorted map, so two snapshots compare equal exactly when every
    // entry matches, whatever order the iterator visits them in.
    std::map<std::string, std::string> tree { { ".", describe(root) } };
    // symlink_status keeps a root that is itself a link from being walked; such a root yields only
    // its "." entry. The recursive iterator lists links inside the tree without entering them.
    if (fs::is_directory(fs::symlink_status(root)))
        for (auto const& e : fs::recursive_directory_iterator(root))
            tree[e.path().lexically_relative(root).string()] = describe(e.path());
    return tree;
}

// Places every entry under a Kadenza.app folder entry (mode 0755) that comes first, so
// "Contents/MacOS/kadenza" becomes "Kadenza.app/Contents/MacOS/kadenza". A hardlink's content is
// its target path inside the archive, so it is prefixed as well; symlink targets stay as written
// because they are relative to the link.
std::vector<TarEntry> release(std::vector<TarEntry> inside)
{
    std::vector<TarEntry> entries { { Kind::Directory, "Kadenza.app", "", 0755 } };
    for (auto& e : inside) {
        e.path = "Kadenza.app/" + e.path;
        if (e.kind == Kind::Hardlink)
            e.content = "Kadenza.app/" + e.content;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Answers "ok" or the install's failure text.
std::string outcome(std::expected<void, std::string> const& result) { return result ? "ok" : result.error(); }

// Returns the folder it creates, so the fixture's const members can be made and initialised in one
// expression.
fs::path made(fs::path const& folder)
{
    fs::create_directories(folder);
    return folder;
}

// A file system of `type` made in an image file and mounted on `dir` through a loop device for the
// object's life (the device goes with the mount). Needs root and the type's mkfs tool.
class LoopMount {
public:
    // A tmpfs needs no image and is mounted directly with a 64 MiB limit; every other type goes
    // through an image file, mkfs and a loop mount. m_mounted stays false if any step fails, and
    // callers skip that type.
    LoopMount(std::string const& type, fs::path const& image, fs::path dir)
        : m_dir(std::move(dir))
    {
        fs::create_directories(m_dir);
        if (type == "tmpfs") {
            m_mounted = mount("tmpfs", m_dir.c_str(), "tmpfs", 0, "size=64m") == 0;
            return;
        }
        // The smallest image every one of these tools accepts; sparse, so it costs little.
        std::string const make = type == "btrfs" ? "mkfs.btrfs -q " : type == "xfs" ? "mkfs.xfs -q " : "mkfs." + type + " -q -F ";
        // The && chain stops at the first failing step, so a missing mkfs tool or a refused mount
        // leaves m_mounted false; mkfs output is discarded so only the exit status matters.
        m_mounted = run("truncate -s 320M " + shell_quote(image) + " && " + make + shell_quote(image) + " >/dev/null 2>&1 && mount -o loop "
                        + shell_quote(image) + " " + shell_quote(m_dir))
            == 0;
    }
    // Unmounts only what the constructor mounted; a plain unmount is tried first, and only if it
    // fails (for example while busy) is the mount detached lazily.
    ~LoopMount()
    {
        if (m_mounted)
            umount2(m_dir.c_str(), 0) == 0 || umount2(m_dir.c_str(), MNT_DETACH);
    }
    // Copying is deleted so each mount is undone by exactly one destructor.
    LoopMount(LoopMount const&) = delete;
    LoopMount& operator=(LoopMount const&) = delete;
    bool mounted() const { return m_mounted; }

private:
    fs::path m_dir;
    bool m_mounted = false;
};

// Working folders in `temp_root`; what the clean-up logs is not looked at here.
InstallSettings working_in(fs::path const& temp_root)
{
    InstallSettings settings;
    settings.temp_root = temp_root;
    // The log sink discards every line, so tests that use these settings judge only the install's
    // result and the files on disk.
    settings.log = [](std::string_view) {};
    return settings;
}

class ReleaseLayout : public ::testing::Test {
protected:
    // Always passes the default executable path inside the bundle and turns the result into "ok"
    // or the failure text, so cases compare plain strings.
    std::string install(Bytes const& archive, fs::path const& bundle)
    {
        return outcome(install_bundle({ archive.data(), archive.size() }, bundle, "Contents/MacOS/kadenza", settings));
    }

    // The release folder dist/Kadenza.app packed by the real tar; `command` is run in `dir` and
    // writes the archive "release.tar.gz" there.
    Bytes pack(std::string const& command)
    {
        // The previous archive is removed first, so a tar command that fails cannot leave an older
        // archive to be read back and installed.
        fs::path archive = dir / "release.tar.gz";
        fs::remove(archive);
        EXPECT_EQ(run("cd " + shell_quote(dir.path()) + " && " + command), 0) << command;
        return read_file(archive);
    }

    // Members are initialised in declaration order: dir must exist before temp_root and apps are
    // made inside it, and settings reads temp_root.
    TempDir dir;
    fs::path const temp_root = made(dir / "tmp");
    fs::path const apps = made(dir / "Applications");
    InstallSettings settings = working_in(temp_root);
};

}

TEST_F(ReleaseLayout, ReplacesOnlyAFolderNamedAsAnAppBundle)
{
    // Packed with "." from inside the bundle, the archive holds only Contents and no bundle folder
    // name, so the install has to decide which folder the entries belong in.
    make_bundle_folder(dir / "dist/Kadenza.app", kNewExecutable);
    // Packed from inside the bundle, then unpacked by hand wherever the user happened to be.
    Bytes archive = pack("tar -czf release.tar.gz -C dist/Kadenza.app .");
    struct Case {
        char const* folder;
        bool replaced;
    };
    // Only folders whose names end in ".app" are replaced; the last case uses full-width
    // parentheses to show that non-ASCII names with that ending are accepted too.
    Case const cases[] = {
        { "Downloads", false },
        { "Kadenza", false },
        { "Kadenza.app.old", false },
        { "Kadenza.app", true },
        { "Kadenza（SRT）.app", true },
    };
    for (auto const& c : cases) {
        fs::path folder = dir / "home" / c.folder;
        make_bundle_folder(folder, kOldExecutable);
        // The user's own files sit inside every candidate folder, so for a refused case the
        // unchanged snapshot proves they were left alone.
        write_file(folder / "holiday.jpg", "the user's photo");
        fs::create_directories(folder / "Projects");
        write_file(folder / "Projects/film.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
        fs::path executable = folder / "Contents/MacOS/kadenza";
        auto before = snapshot(folder);

        // The check still names the folder two levels above Contents/MacOS.
        ASSERT_EQ(bundle_path_for(executable).value(), folder) << c.folder;
        // The executable path is derived from the folder being tested rather than the fixed path
        // install() uses.
        auto result = install_bundle({ archive.data(), archive.size() }, folder, executable_in_bundle(executable).value(), settings);
        if (c.replaced) {
            EXPECT_EQ(outcome(result), "ok") << c.folder;
            EXPECT_EQ(read_text(folder / "Contents/MacOS/kadenza"), kNewExecutable) << c.folder;
        } else {
            EXPECT_EQ(outcome(result), errors::kNoExtractPath) << c.folder;
            EXPECT_EQ(snapshot(folder), before) << c.folder;
        }
        // Whether the install succeeds or refuses, no working folder may be left in temp_root.
        EXPECT_TRUE(fs::is_empty(temp_root)) << c.folder;
        // Exactly one entry in home shows that the install made no backup or staging folder beside
        // the bundle.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "home"), {}), 1) << c.folder << ": nothing made beside it";
        // Clearing home makes the next case's count of one start from nothing.
        fs::remove_all(dir / "home");
    }
}

TEST_F(ReleaseLayout, InstallsTheWholeBundleHoweverTarWasCalled)
{
    fs::path made = dir / "dist/Kadenza.app";
    make_bundle_folder(made, kNewExecutable);
    // A file beside the bundle lands in the archive when the surrounding folder is packed as "./",
    // and it must not reach the installed bundle.
    write_file(dir / "dist/README", "beside the bundle, not part of it");
    // The folder packed around the bundle has other permissions than the bundle's own folder.
    chmod((dir / "dist").c_str(), 0700);
    chmod(made.c_str(), 0751);
    // The expected tree comes from the packed source, including its own folder's mode 0751, so
    // every layout must reproduce it exactly.
    auto const expected = snapshot(made);
    struct Case {
        char const* name;
        char const* command;
    };
    Case const cases[] = {
        { "from inside the bundle", "tar -czf release.tar.gz -C dist/Kadenza.app ." },
        { "the bundle as the top folder", "tar -czf release.tar.gz -C dist Kadenza.app" },
        { "the bundle below `./`", "tar -czf release.tar.gz -C dist ./Kadenza.app" },
        { "the folder around the bundle as `./`", "cd dist && tar -czf ../release.tar.gz ." },
    };
    for (auto const& c : cases) {
        fs::path bundle = apps / "Kadenza.app";
        // Each layout starts again from a fresh old bundle, so no case leans on what the previous
        // one installed.
        fs::remove_all(bundle);
        make_bundle_folder(bundle, kOldExecutable);

        EXPECT_EQ(install(pack(c.command), bundle), "ok") << c.name;
        EXPECT_EQ(snapshot(bundle), expected) << c.name;
        EXPECT_TRUE(fs::is_empty(temp_root)) << c.name;
    }
}

TEST_F(ReleaseLayout, ChecksTheExecutableThatTheRestartWillStart)
{
    // Adds the Contents and Contents/MacOS folder entries ahead of the given entries before
    // release places them under the bundle folder.
    auto folders = [](std::vector<TarEntry> rest) {
        std::vector<TarEntry> entries { { Kind::Directory, "Contents", "", 0755 }, { Kind::Directory, "Contents/MacOS", "", 0755 } };
        entries.insert(entries.end(), rest.begin(), rest.end());
        return release(std::move(entries));
    };
    // Files default to the new script with mode 0755, so a case only spells out what it changes.
    auto file = [](std::string path, std::string content = kNewExecutable, unsigned mode = 0755) {
        return TarEntry { Kind::File, std::move(path), std::move(content), mode };
    };
    auto link = [](std::string path, std::string target) { return TarEntry { Kind::Symlink, std::move(path), std::move(target), 0777 }; };
    // A 0644 Info.plist naming `name` as the executable, which is how the cases move the file the
    // install checks.
    auto named = [&](std::string const& name) { return file("Contents/Info.plist", info_plist(name), 0644); };

    struct Case {
        char const* name;
        std::vector<TarEntry> entries;
        std::string outcome;
        std::string started; // the file the restart starts afterwards, where installed
    };
    // A link anywhere on the way to the started file (the file itself, MacOS or Contents) is
    // refused with linked_in_release naming that entry. Info.plist decides which file is checked,
    // and a name reaching outside MacOS ("../kadenza") is passed over in favour of the default
    // kadenza.
    Case const cases[] = {
        { "the executable a link to a versioned file",
            folders({ file("Contents/MacOS/kadenza-0.2.0"), link("Contents/MacOS/kadenza", "kadenza-0.2.0") }),
            errors::linked_in_release("Contents/MacOS/kadenza"), "" },
        { "Contents/MacOS a link to another folder",
            release({ { Kind::Directory, "Binaries", "", 0755 }, file("Binaries/kadenza"), { Kind::Directory, "Contents", "", 0755 },
                link("Contents/MacOS", "../Binaries") }),
            errors::linked_in_release("Contents/MacOS"), "" },
        { "Contents a link to another folder",
            release({ { Kind::Directory, "Real", "", 0755 }, { Kind::Directory, "Real/MacOS", "", 0755 }, file("Real/MacOS/kadenza"),
                link("Contents", "Real") }),
            errors::linked_in_release("Contents"), "" },
        { "a renamed executable that Info.plist names", folders({ named("Kadenza"), file("Contents/MacOS/Kadenza") }), "ok",
            "Contents/MacOS/Kadenza" },
        { "the file Info.plist names a link",
            folders({ named("Kadenza"), file("Contents/MacOS/kadenza"), link("Contents/MacOS/Kadenza", "kadenza") }),
            errors::linked_in_release("Contents/MacOS/Kadenza"), "" },
        { "Info.plist names a file the release lacks", folders({ named("Kadenza"), file("Contents/MacOS/kadenza") }),
            errors::no_executable("Contents/MacOS/Kadenza"), "" },
        { "Info.plist names the real file beside a link",
            folders({ named("kadenza-0.2.0"), file("Contents/MacOS/kadenza-0.2.0"), link("Contents/MacOS/kadenza", "kadenza-0.2.0") }),
            "ok", "Contents/MacOS/kadenza-0.2.0" },
        { "a name outside MacOS, which the restart passes over", folders({ named("../kadenza"), file("Contents/MacOS/kadenza") }), "ok",
            "Contents/MacOS/kadenza" },
    };
    for (auto const& c : cases) {
        fs::path bundle = apps / "Kadenza.app";
        fs::remove_all(bundle);
        make_bundle_folder(bundle, kOldExecutable);
        auto before = snapshot(bundle);

        EXPECT_EQ(install(make_tar_gz(c.entries), bundle), c.outcome) << c.name;
        // On success the file the restart will start must hold the new script; on refusal the old
        // bundle must be unchanged down to its modes.
        if (c.outcome == "ok") {
            EXPECT_EQ(read_text(bundle / c.started), kNewExecutable) << c.name;
        } else {
            EXPECT_EQ(snapshot(bundle), before) << c.name;
        }
        EXPECT_TRUE(fs::is_empty(temp_root)) << c.name;
    }
}

TEST_F(ReleaseLayout, RefusesAReleaseItsOwnerCouldNotStart)
{
    auto account = unprivileged_account();
    if (!account)
        GTEST_SKIP() << "no account other than root to run as (no `nobody`)";
    // Builds a bundle whose own folder, Contents and MacOS get the given modes, while the
    // executable and Info.plist stay ordinary.
    auto with_modes = [](unsigned top, unsigned contents, unsigned macos) {
        return std::vector<TarEntry> {
            { Kind::Directory, "Kadenza.app", "", top },
            { Kind::Directory, "Kadenza.app/Contents", "", contents },
            { Kind::Directory, "Kadenza.app/Contents/MacOS", "", macos },
            { Kind::File, "Kadenza.app/Contents/MacOS/kadenza", kNewExecutable, 0755 },
            { Kind::File, "Kadenza.app/Contents/Info.plist", info_plist("kadenza"), 0644 },
        };
    };
    // An empty relative path in closed_in_release stands for the bundle's own folder.
    std::string const own_folder = errors::closed_in_release("");
    struct Case {
        char const* name;
        std::vector<TarEntry> entries;
        std::string for_the_user, for_root;
    };
    // A folder its owner cannot search is refused for both installers. For root the refusal names
    // the folder, while for the user it shows up as EACCES. A read-only 0500 own folder passes,
    // because its owner can still read and search it.
    Case const cases[] = {
        { "own folder 0644", with_modes(0644, 0755, 0755), own_folder, own_folder },
        { "own folder 0600", with_modes(0600, 0755, 0755), own_folder, own_folder },
        { "own folder 0000", with_modes(0000, 0755, 0755), own_folder, own_folder },
        // For the user, folders within are refused as soon as the unpacked tree is walked.
        { "Contents 0600", with_modes(0755, 0600, 0755), errors::os_error_text(EACCES), errors::closed_in_release("Contents") },
        { "Contents/MacOS 0311", with_modes(0755, 0755, 0311), errors::os_error_text(EACCES), errors::closed_in_release("Contents/MacOS") },
        { "own folder 0755", with_modes(0755, 0755, 0755), "ok", "ok" },
        { "own folder read-only, 0500", with_modes(0500, 0755, 0755), "ok", "ok" },
    };
    fs::path bundle = apps / "Kadenza.app";
    for (auto const& c : cases) {
        for (bool as_root : { false, true }) {
            // When the test is not root there is no root variant to run.
            if (as_root && geteuid() != 0)
                continue; // the test runs as that user already
            std::string const expected = as_root ? c.for_root : c.for_the_user;
            std::string const name = std::string(c.name) + (as_root ? ", installed by root" : ", installed by its user");
            // Restoring u+rwx first lets rm -rf enter folders a previous case left closed; chmod
            // errors are ignored because the bundle may already be gone.
            run("chmod -R u+rwx " + shell_quote(apps) + " 2>/dev/null; rm -rf " + shell_quote(bundle));
            make_bundle_folder(bundle, kOldExecutable);
            // The whole test folder goes to the account, so for the user variant it owns the old
            // bundle, the Applications folder and temp_root.
            ASSERT_EQ(
                run("chown -hR " + std::to_string(account->uid) + ":" + std::to_string(account->gid) + " " + shell_quote(dir.path())), 0);
            // 0755 on the test folder lets the account search into the tree it now owns.
            chmod(dir.path().c_str(), 0755);
            auto before = snapshot(bundle);
            // The archive is built before forking, so the child only installs.
            Bytes archive = make_tar_gz(c.entries);

            // The installer's answer comes back through a file of theirs.
            fs::path answer = dir / "answer";
            fs::remove(answer);
            // The install runs in a child so that become() switches identity there and the test
            // process keeps its own; a return of 3 means the switch failed and fails the status
            // assertion.
            int status = run_in_child([&] {
                if (!as_root && !become(*account))
                    return 3;
                std::string text = install(archive, bundle);
                // After an "ok", the user variant also checks with access(X_OK) that the installed
                // executable can be started under the child's identity, and reports that outcome
                // under its own text.
                if (text == "ok" && !as_root && access((bundle / "Contents/MacOS/kadenza").c_str(), X_OK) != 0)
                    text = "installed, but its owner cannot start it";
                write_file(answer, text);
                return 0;
            });
            ASSERT_EQ(status, 0) << "could not become uid " << account->uid;
            EXPECT_EQ(read_text(answer), expected) << name;
            // Only a refused release must leave the old bundle untouched.
            if (expected != "ok") {
                EXPECT_EQ(snapshot(bundle), before) << name;
            }
            EXPECT_TRUE(fs::is_empty(temp_root)) << name;
        }
    }
}

TEST_F(ReleaseLayout, JudgesReleasesAlikeOnEveryFileSystem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting file systems needs root";
    make_bundle_folder(dir / "dist/Kadenza.app", kNewExecutable);
    // Packed around the bundle with "./", the same layout the earlier test installs on the default
    // file system.
    Bytes const packed_around = pack("cd dist && tar -czf ../release.tar.gz .");
    // The executable lives in Binaries, so the last entry decides the case: a MacOS link to
    // ../Binaries, or a real but empty MacOS folder. With a 0644 own folder the expected answer is
    // closed_in_release("") even though MacOS holds no executable.
    auto entries = [](unsigned top_mode, TarEntry last) {
        return std::vector<TarEntry> { { Kind::Directory, "Kadenza.app", "", top_mode }, { Kind::Directory, "Kadenza.app/Contents", "", 0755 },
            { Kind::Directory, "Kadenza.app/Binaries", "", 0755 }, { Kind::File, "Kadenza.app/Binaries/kadenza", kNewExecutable, 0755 },
            std::move(last) };
    };
    struct Case {
        char const* name;
        Bytes archive;
        std::string outcome;
    };
    Case const cases[] = {
        { "the folder around the bundle packed as `./`", packed_around, "ok" },
        { "Contents/MacOS a link", make_tar_gz(entries(0755, { Kind::Symlink, "Kadenza.app/Contents/MacOS", "../Binaries", 0777 })),
            errors::linked_in_release("Contents/MacOS") },
        { "own folder 0644", make_tar_gz(entries(0644, { Kind::Directory, "Kadenza.app/Contents/MacOS", "", 0755 })), errors::closed_in_release("") },
    };
    // Counts the file systems actually mounted, so the test is skipped rather than passed when
    // none could be tried.
    int tried = 0;
    for (std::string type : { "ext2", "ext4", "xfs", "btrfs", "tmpfs" }) {
        // Each LoopMount lives for one iteration, so its file system is unmounted before the next
        // type is made.
        LoopMount mounted(type, dir / (type + ".img"), dir / type);
        if (!mounted.mounted()) {
            std::cout << "[ SKIPPED  ] " << type << ": could not make or mount it here\n";
            continue;
        }
        ++tried;
        // temp_root is moved onto the mounted file system, so the working folders and the bundle
        // share the file system under test.
        settings.temp_root = made(dir / type / "tmp");
        fs::path bundle = dir / type / "Kadenza.app";
        for (auto const& c : cases) {
            fs::remove_all(bundle);
            make_bundle_folder(bundle, kOldExecutable);
            auto before = snapshot(bundle);
            EXPECT_EQ(install(c.archive, bundle), c.outcome) << type << ", " << c.name;
            if (c.outcome == "ok") {
                // On success the bundle must match the packed source exactly, modes included, on
                // every type.
                EXPECT_EQ(snapshot(bundle), snapshot(dir / "dist/Kadenza.app")) << type << ", " << c.name;
            } else {
                EXPECT_EQ(snapshot(bundle), before) << type << ", " << c.name;
            }
            EXPECT_TRUE(fs::is_empty(*settings.temp_root)) << type << ", " << c.name;
        }
    }
    // A skip here still reports that nothing was checked, instead of a silent pass.
    if (tried == 0)
        GTEST_SKIP() << "no file system could be made and mounted here";
}
