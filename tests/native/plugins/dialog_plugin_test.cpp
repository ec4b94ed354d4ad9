// The dialog service with the scripted backend: what the page asks reaches the dialog, what the
// user picks comes back and joins the file scope; a cancel answers null and allows nothing.

#include "shell/plugins/plugins.h"
#include "test_app.h"

#include <gtest/gtest.h>

namespace kadenza::shell {
namespace {

    namespace fs = std::filesystem;
    using nlohmann::json;
    using testing::json_call;
    using testing::TempDir;
    using testing::TestApp;
    using testing::write_bytes;

    // Each test gets a new app with scripted dialogs, one dialog plugin and a temporary folder.
    // Answers must be scripted before a command runs, and the requests the backend received are
    // read back afterwards.
    struct DialogFixture : ::testing::Test {
        TestApp app;
        std::unique_ptr<Plugin> plugin = make_dialog_plugin();
        TempDir dir;

        // Wraps the arguments as a JSON call in the dialog namespace, so each test names only the
        // command.
        testing::Call run(std::string command, json args)
        {
            return testing::call(*plugin, app, json_call("dialog", std::move(command), std::move(args)));
        }
        // A path counts as allowed when the app's file scope check on its native form yields a
        // value.
        bool allowed(fs::path const& path) { return app.file_scope().check(path.native()).has_value(); }
    };

    TEST_F(DialogFixture, OpenPassesTheOptionsAndAllowsThePick)
    {
        auto picked = dir / "cue.srt";
        write_bytes(picked, "1");
        app.scripted_dialogs().answer_open(std::vector<fs::path> { picked });
        // The request must equal default options with only the filters set, so an explicit
        // multiple false matches the default.
        auto result = run("open",
            { { "options", { { "multiple", false }, { "filters", { { { "name", "Subtitles" }, { "extensions", { "srt" } } } } } } } });
        EXPECT_EQ(result.answer->json(), picked.native());
        EXPECT_TRUE(allowed(picked));
        // A sibling in the same folder stays out: only the picked file joins the scope, not its
        // folder.
        EXPECT_FALSE(allowed(dir / "other.srt"));

        auto requests = app.scripted_dialogs().requests();
        ASSERT_EQ(requests.size(), 1u);
        OpenDialogOptions expected;
        expected.filters = { { "Subtitles", { "srt" } } };
        EXPECT_EQ(std::get<OpenDialogOptions>(requests[0]), expected);
    }

    TEST_F(DialogFixture, CancelAnswersNullAndAllowsNothing)
    {
        // With no answer scripted the dialog cancels, and a cancel is a null answer rather than an
        // error.
        auto open = run("open", json::object());
        EXPECT_TRUE(open.answer->json().is_null());
        EXPECT_FALSE(open.answer->answer->is_error());
        auto save = run("save", { { "options", { { "defaultPath", "x.xlsx" } } } });
        EXPECT_TRUE(save.answer->json().is_null());
        // The default path only suggests a name, so a cancelled save allows nothing under it.
        EXPECT_FALSE(allowed(dir / "x.xlsx"));
    }

    TEST_F(DialogFixture, MultipleAnswersAList)
    {
        auto a = dir / "a.srt", b = dir / "b.srt";
        app.scripted_dialogs().answer_open(std::vector<fs::path> { a, b });
        auto result = run("open", { { "options", { { "multiple", true } } } });
        EXPECT_EQ(result.answer->json(), json({ a.native(), b.native() }));
        EXPECT_TRUE(allowed(a));
        EXPECT_TRUE(allowed(b));
    }

    TEST_F(DialogFixture, PickedFolderReachesItsTreeOnlyWhenRecursive)
    {
        fs::create_directories(dir / "f" / "sub");
        for (bool recursive : { false, true }) {
            SCOPED_TRACE(recursive);
            // Each round uses a fresh app so the first round's grant cannot reach the second; only
            // the plugin is shared.
            TestApp fresh;
            fresh.scripted_dialogs().answer_open(std::vector<fs::path> { dir / "f" });
            auto result = testing::call(
                *plugin, fresh, json_call("dialog", "open", { { "options", { { "directory", true }, { "recursive", recursive } } } }));
            EXPECT_EQ(result.answer->json(), (dir / "f").native());
            // Files directly in the picked folder are allowed either way, even ones that do not
            // exist yet; only the sub-folder depends on recursive.
            EXPECT_TRUE(fresh.file_scope().check((dir / "f" / "top.srt").native()).has_value());
            EXPECT_EQ(fresh.file_scope().check((dir / "f" / "sub" / "deep.srt").native()).has_value(), recursive);
        }
    }

    TEST_F(DialogFixture, SaveAllowsThePickedPath)
    {
        // A non-ASCII name checks that the path passes through the JSON answer unchanged.
        auto target = dir / "一覧.xlsx";
        app.scripted_dialogs().answer_save(target);
        auto result = run("save",
            { { "options",
                { { "defaultPath", "一覧.xlsx" }, { "filters", { { { "name", "Excel Workbook" }, { "extensions", { "xlsx" } } } } } } } });
        EXPECT_EQ(result.answer->json(), target.native());
        EXPECT_TRUE(allowed(target));
        SaveDialogOptions expected;
        expected.default_path = "一覧.xlsx";
        expected.filters = { { "Excel Workbook", { "xlsx" } } };
        EXPECT_EQ(std::get<SaveDialogOptions>(app.scripted_dialogs().requests().at(0)), expected);
    }

    TEST_F(DialogFixture, APickThatIsNotUtf8IsRefusedAndNotAllowed)
    {
        // The file name holds bytes that are not valid UTF-8, so the JSON answer cannot carry it;
        // the pick is refused and never joins the scope.
        auto odd = dir / "\xFF\xFE.srt";
        app.scripted_dialogs().answer_open(std::vector<fs::path> { odd });
        auto result = run("open", json::object());
        EXPECT_EQ(result.answer->error(), "path is not a valid UTF-8");
        EXPECT_FALSE(allowed(odd));
    }

    TEST_F(DialogFixture, MessageKindsInAnyCase)
    {
        struct Case {
            json kind;
            MessageKind expected;
        };
        // Kinds match in any case; an unknown kind and a missing kind (the null case adds no key)
        // both fall back to Info.
        for (auto const& c : { Case { "info", MessageKind::Info }, Case { "WARNING", MessageKind::Warning },
                 Case { "Error", MessageKind::Error }, Case { "question", MessageKind::Info }, Case { nullptr, MessageKind::Info } }) {
            json args = { { "message", "本文" }, { "title", "題" } };
            if (!c.kind.is_null())
                args["kind"] = c.kind;
            auto result = run("message", args);
            EXPECT_TRUE(result.answer->json().is_null());
            // back() reads the newest request, since the backend keeps every request across the
            // loop's rounds.
            auto asked = std::get<MessageDialogOptions>(app.scripted_dialogs().requests().back());
            EXPECT_EQ(asked.kind, c.expected) << c.kind;
            EXPECT_EQ(asked.message, "本文");
            EXPECT_EQ(asked.title, std::optional<std::string>("題"));
        }
    }

    TEST_F(DialogFixture, BadOptionsGetClearTexts)
    {
        struct Case {
            char const* command;
            json args;
            std::string text;
        };
        // Each error names the field and the command; the filters case is bad because its entry
        // has no extensions.
        for (auto const& c : {
                 Case { "open", { { "options", 3 } }, "invalid args `options` for command `open`: expected an object" },
                 Case { "open", { { "options", { { "multiple", "yes" } } } },
                     "invalid args `multiple` for command `open`: expected a boolean" },
                 Case { "open", { { "options", { { "filters", { { { "name", "x" } } } } } } },
                     "invalid args `filters` for command `open`: expected a list of { name: text, extensions: list of texts }" },
                 Case { "save", { { "options", { { "defaultPath", 1 } } } },
                     "invalid args `defaultPath` for command `save`: expected a text" },
                 Case { "message", json::object(), "invalid args `message` for command `message`: expected a text" },
                 Case { "message", { { "message", "m" }, { "kind", 2 } }, "invalid args `kind` for command `message`: expected a text" },
             }) {
            EXPECT_EQ(run(c.command, c.args).answer->error(), c.text) << c.args;
        }
        // Checked after all cases: bad arguments are caught before any dialog is shown.
        EXPECT_TRUE(app.scripted_dialogs().requests().empty()) << "no dialog opens for bad options";
        // An unknown command is left unhandled rather than answered with an error.
        EXPECT_FALSE(testing::call(*plugin, app, json_call("dialog", "confirm", json::object())).handled);
    }

}
}
