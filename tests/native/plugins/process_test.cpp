// Restart and exit: the relaunch target rule for application bundles, the property-list reader it
// uses, and a real relaunch of a small program with the same arguments.

#include "common/bundle_info.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/process/relaunch.h"
#include "test_app.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kadenza::shell {
namespace {

    namespace fs = std::filesystem;
    using testing::json_call;
    using testing::read_bytes;
    using testing::TempDir;
    using testing::TestApp;
    using testing::write_bytes;

    // Wraps a body in the XML prolog, the doctype and the plist root, so each test writes only
    // what goes inside; the result always ends with the closing tag and a newline.
    std::string plist_with(std::string_view body)
    {
        return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
)" + std::string(body)
            + "\n</plist>\n";
    }

    TEST(Plist, ReadsTopLevelTextsAndSkipsTheRest)
    {
        // One top-level dictionary that mixes every kind of value. Only keys whose value is a
        // string element should come out, with entities and CDATA resolved.
        auto strings = bundle_info::read_plist_strings(plist_with(R"(<dict>
  <!-- a comment -->
  <key>CFBundleExecutable</key>
  <string>Kadenza &amp; Co &#x2014; &#65;</string>
  <key>CFBundleVersion</key><integer>3</integer>
  <key>LSEnvironment</key><dict><key>CFBundleExecutable</key><string>nested</string></dict>
  <key>CFBundleDocumentTypes</key><array><dict><key>a</key><string>b</string></dict><true/></array>
  <key>Empty</key><string/>
  <key>Raw</key><string><![CDATA[<raw>]]></string>
</dict>)"));
        ASSERT_TRUE(strings);
        // The named entity and the hexadecimal and decimal character references are all replaced,
        // so the stored value is plain text. The nested LSEnvironment entry does not overwrite
        // this top-level value.
        EXPECT_EQ(strings->at("CFBundleExecutable"), "Kadenza & Co — A");
        EXPECT_EQ(strings->at("Empty"), "");
        EXPECT_EQ(strings->at("Raw"), "<raw>");
        // A key whose value is not a string, here an integer, is left out of the map instead of
        // holding its text.
        EXPECT_FALSE(strings->contains("CFBundleVersion"));
        // Keys in dictionaries nested inside arrays are not lifted to the top level.
        EXPECT_FALSE(strings->contains("a"));
    }

    TEST(Plist, RefusesWhatIsNotAPropertyList)
    {
        // Each input must yield no map at all: empty text, ten bytes that are not XML, a root that
        // is not a dictionary, an unclosed string, an unknown entity, a string with no key before
        // it, and a document cut off after its opening tags.
        for (std::string text : {
                 std::string(""),
                 std::string("bplist00\x01\x02", 10),
                 plist_with("<array><string>x</string></array>"),
                 plist_with("<dict><key>A</key><string>unclosed</dict>"),
                 plist_with("<dict><key>A</key><string>&bogus;</string></dict>"),
                 plist_with("<dict><string>no key</string></dict>"),
                 std::string("<plist><dict>"),
             }) {
            EXPECT_FALSE(bundle_info::read_plist_strings(text)) << text;
        }
    }

    // A temporary bundle layout with an empty file standing in for the running executable. dir is
    // declared first because contents and running are built from it in declaration order.
    // Info.plist exists only after info() is called.
    struct Bundle {
        TempDir dir;
        fs::path contents = dir / "Kadenza.app" / "Contents";
        fs::path running = contents / "MacOS" / "kadenza-old";

        Bundle()
        {
            fs::create_directories(running.parent_path());
            write_bytes(running, "");
        }
        void info(std::string_view executable)
        {
            write_bytes(contents / "Info.plist",
                plist_with("<dict><key>CFBundleExecutable</key><string>" + std::string(executable) + "</string></dict>"));
        }
    };

    TEST(Relaunch, BundleExecutableNamedByInfoPlist)
    {
        Bundle bundle;
        bundle.info("kadenza-new");
        // The target is a sibling of the running file in the same MacOS folder, named by
        // CFBundleExecutable.
        EXPECT_EQ(relaunch::relaunch_target(bundle.running), bundle.running.parent_path() / "kadenza-new");
    }

    TEST(Relaunch, FallsBackToTheRunningExecutable)
    {
        struct Case {
            char const* name;
            std::optional<std::string> executable; // none: no Info.plist
        };
        // Each case must keep the running executable: no Info.plist, an empty name, a name with
        // path separators, and a bare parent reference.
        for (auto const& c : { Case { "no Info.plist", std::nullopt }, Case { "empty name", "" },
                 Case { "a path, not a name", "../../../evil" }, Case { "a parent", ".." } }) {
            SCOPED_TRACE(c.name);
            Bundle bundle;
            if (c.executable)
                bundle.info(*c.executable);
            EXPECT_EQ(relaunch::relaunch_target(bundle.running), bundle.running);
        }

        Bundle unreadable;
        // A file that is present but is not a property list falls back the same way.
        write_bytes(unreadable.contents / "Info.plist", "not a plist");
        EXPECT_EQ(relaunch::relaunch_target(unreadable.running), unreadable.running);

        // Outside "Contents/MacOS" the plist is not consulted at all.
        TempDir dir;
        fs::create_directories(dir / "bin");
        write_bytes(dir / "Info.plist", plist_with("<dict><key>CFBundleExecutable</key><string>x</string></dict>"));
        // The executable's folder is not named MacOS here, so the neighbouring Info.plist that
        // names x is ignored.
        EXPECT_EQ(relaunch::relaunch_target(dir / "bin" / "kadenza"), dir / "bin" / "kadenza");
        fs::create_directories(dir / "MacOS");
        // Here the folder is MacOS but its parent is not Contents, and the Info.plist above it is
        // still ignored.
        EXPECT_EQ(relaunch::relaunch_target(dir / "MacOS" / "kadenza"), dir / "MacOS" / "kadenza");
    }

    // A program that writes the arguments it got, one per line, next to itself.
    fs::path argument_recorder(fs::path const& where, fs::path const& output)
    {
        // The script writes to a .part file and then renames it into place. The output therefore
        // appears only once every line is written, and wait_for cannot read half of it.
        write_bytes(where,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + output.native() + ".part'\nmv '" + output.native()
                + ".part' '" + output.native() + "'\n");
        ::chmod(where.c_str(), 0755);
        return where;
    }

    bool wait_for(fs::path const& path)
    {
        // Polls every 10 ms at most 500 times, about five seconds in all.
        for (int i = 0; i < 500 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(path);
    }

    TEST(ProcessPlugin, RestartStartsTheBundleExecutableWithTheSameArgumentsAndExitsZero)
    {
        Bundle bundle;
        bundle.info("kadenza-new");
        auto output = bundle.dir / "arguments.txt";
        // The recorder sits under the name Info.plist gives, so output appears only if restart
        // picks that target rather than the running file.
        argument_recorder(bundle.running.parent_path() / "kadenza-new", output);

        TestApp app;
        app.set_executable(
            bundle.running, { "--flag", "with space", "字幕.srt", "--display=:4242", "--class=Other", "--g-fatal-warnings" });
        auto plugin = make_process_plugin();
        auto result = testing::call(*plugin, app, json_call("process", "restart", nlohmann::json::object()));
        EXPECT_TRUE(result.answer->json().is_null());
        EXPECT_EQ(app.exit_code(), 0);
        // The started program runs on its own, so the test waits for its output file rather than
        // for the process.
        ASSERT_TRUE(wait_for(output));
        EXPECT_EQ(read_bytes(output), "--flag\nwith space\n字幕.srt\n--display=:4242\n--class=Other\n--g-fatal-warnings\n");
    }

    TEST(ProcessPlugin, RestartExitsZeroEvenWhenNothingCanBeStarted)
    {
        TestApp app;
        auto plugin = make_process_plugin();
        // An empty path and a path that does not exist: nothing can be started, yet the command
        // still answers null and exits with 0.
        for (fs::path executable : { fs::path(), fs::path("/nonexistent/kadenza") }) {
            app.set_executable(executable, {});
            auto result = testing::call(*plugin, app, json_call("process", "restart", nlohmann::json::object()));
            EXPECT_TRUE(result.answer->json().is_null());
            EXPECT_EQ(app.exit_code(), 0);
        }
    }

    TEST(ProcessPlugin, ExitWithTheGivenCode)
    {
        auto plugin = make_process_plugin();
        {
            TestApp app;
            auto result = testing::call(*plugin, app, json_call("process", "exit", { { "code", 3 } }));
            EXPECT_TRUE(result.answer->json().is_null());
            EXPECT_EQ(app.exit_code(), 3);
        }
        // A missing code, a string, a fraction and a number too large for int are all refused with
        // the same message.
        for (auto const& args : { nlohmann::json::object(), nlohmann::json { { "code", "3" } }, nlohmann::json { { "code", 1.5 } },
                 nlohmann::json { { "code", 1ll << 40 } } }) {
            TestApp app;
            auto result = testing::call(*plugin, app, json_call("process", "exit", args));
            EXPECT_EQ(result.answer->error(), "invalid args `code` for command `exit`: expected a whole number") << args;
            EXPECT_FALSE(app.exit_code());
        }
    }

    TEST(ProcessPlugin, ABodyOnRestartIsRefusedAndNothingHappens)
    {
        TestApp app;
        app.set_executable("/nonexistent/kadenza", {});
        auto plugin = make_process_plugin();
        // A body with any key is refused outright, and exit() is never called.
        auto result = testing::call(*plugin, app, json_call("process", "restart", { { "now", true } }));
        EXPECT_EQ(result.answer->error(), "invalid args for command `restart`: the command takes no arguments");
        EXPECT_FALSE(app.exit_code());
    }

}
}
