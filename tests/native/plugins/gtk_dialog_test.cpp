// The GTK dialogs themselves, under a real display: modal to the main window, the filters and
// default path the page asked for, what the user confirms, and null on cancel.

#include "../../gtk_message_dialogs.h"
#include "shell/dialog_backend.h"
#include "test_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace kadenza::shell {
namespace {

    namespace fs = std::filesystem;
    using testing::TempDir;
    using testing::write_bytes;

    // Answers the first visible toplevel of the given type. Invisible ones are skipped, so a
    // dialog already hidden by an earlier response is not found again. Only the list is freed, not
    // the windows in it.
    template<typename T> T* find_toplevel(GType type)
    {
        T* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* node = windows; node && !found; node = node->next) {
            if (G_TYPE_CHECK_INSTANCE_TYPE(node->data, type) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
                found = reinterpret_cast<T*>(node->data);
        }
        g_list_free(windows);
        return found;
    }

    // Builds the filename details a filter is asked about and calls the filter directly. This
    // tests its matching with no files and no folder listing.
    bool filter_accepts(GtkFileFilter* filter, char const* name)
    {
        GtkFileFilterInfo info {};
        info.contains = GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
        info.filename = name;
        info.display_name = name;
        return gtk_file_filter_filter(filter, &info);
    }

    struct GtkDialogFixture : ::testing::Test {
        // With no display the whole test is skipped and `window` stays null, which is why TearDown
        // checks it. The shown main window is handed to the app so its dialogs can be made
        // transient for it.
        void SetUp() override
        {
            if (!testing::ensure_gtk())
                GTEST_SKIP() << "no display for GTK";
            window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
            gtk_widget_show(GTK_WIDGET(window));
            app.set_main_window(window);
        }
        void TearDown() override
        {
            if (window)
                gtk_widget_destroy(GTK_WIDGET(window));
        }

        // Runs the main loop until a visible file chooser appears. It answers null if `spin_until`
        // gives up, so callers assert on the result.
        GtkFileChooserDialog* wait_for_chooser()
        {
            GtkFileChooserDialog* dialog = nullptr;
            testing::spin_until([&] { return (dialog = find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; });
            return dialog;
        }

        testing::TestApp app;
        // Declared after `app`, so the app exists before the backend built from it.
        GtkDialogBackend backend { app };
        GtkWindow* window = nullptr;
        TempDir dir;
    };

    TEST_F(GtkDialogFixture, OpenIsModalWithFiltersAndAnswersThePick)
    {
        auto picked = dir / "cue.srt";
        write_bytes(picked, "1");
        OpenDialogOptions options;
        options.filters = { { "Subtitles", { "srt" } } };
        options.default_path = picked.native();
        std::optional<PickedPaths> answer;
        backend.open(options, [&](PickedPaths paths) { answer = std::move(paths); });

        auto* dialog = wait_for_chooser();
        ASSERT_NE(dialog, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window);
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
        EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));

        GSList* filters = gtk_file_chooser_list_filters(chooser);
        ASSERT_EQ(g_slist_length(filters), 1u);
        auto* filter = GTK_FILE_FILTER(filters->data);
        g_slist_free(filters);
        EXPECT_STREQ(gtk_file_filter_get_name(filter), "Subtitles");
        // The expected results: a match in either letter case, no match when another extension
        // follows, and no match for the bare word with no dot.
        EXPECT_TRUE(filter_accepts(filter, "a.srt"));
        EXPECT_TRUE(filter_accepts(filter, "B.SRT"));
        EXPECT_FALSE(filter_accepts(filter, "a.srt.txt"));
        EXPECT_FALSE(filter_accepts(filter, "srt"));

        // The default path selects the file once its folder has loaded.
        ASSERT_TRUE(testing::spin_until([&] {
            gchar* name = gtk_file_chooser_get_filename(chooser);
            bool selected = name && picked == name;
            g_free(name);
            return selected;
        }));
        // Emits the response as if a button had been pressed. The answer arrives through the
        // callback on the loop, hence the spin that follows.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(testing::spin_until([&] { return answer.has_value(); }));
        ASSERT_TRUE(answer->has_value());
        // The outer optional records that the callback ran; the inner value holds what was picked,
        // and is empty on cancel.
        EXPECT_EQ(**answer, std::vector<fs::path> { picked });
        EXPECT_EQ(find_toplevel<GtkFileChooserDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr) << "the dialog is gone";
    }

    TEST_F(GtkDialogFixture, CancelAndClosingAnswerNothing)
    {
        // Cancel and closing the window must both answer an empty value. A directory request with
        // multiple set maps to a folder chooser that allows several picks.
        for (int response : { GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT }) {
            OpenDialogOptions options;
            options.directory = true;
            options.multiple = true;
            std::optional<PickedPaths> answer;
            backend.open(options, [&](PickedPaths paths) { answer = std::move(paths); });
            auto* dialog = wait_for_chooser();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
            EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
            gtk_dialog_response(GTK_DIALOG(dialog), response);
            ASSERT_TRUE(testing::spin_until([&] { return answer.has_value(); }));
            EXPECT_FALSE(answer->has_value());
        }
    }

    TEST_F(GtkDialogFixture, SaveOffersABareNameAsTheFileName)
    {
        SaveDialogOptions options;
        options.default_path = "スポッティングリスト.xlsx";
        options.filters = { { "Excel Workbook", { "xlsx" } } };
        std::optional<PickedPath> answer;
        backend.save(options, [&](PickedPath path) { answer = std::move(path); });
        auto* dialog = wait_for_chooser();
        ASSERT_NE(dialog, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
        // Overwrite confirmation is expected on for saves.
        EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        EXPECT_STREQ(name, "スポッティングリスト.xlsx");
        g_free(name);

        // A bare name gives no folder, so the test picks one itself. The filename then reads as
        // that folder joined with the offered name.
        gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
        auto target = dir / "スポッティングリスト.xlsx";
        ASSERT_TRUE(testing::spin_until([&] {
            gchar* file = gtk_file_chooser_get_filename(chooser);
            bool ready = file && target == file;
            g_free(file);
            return ready;
        }));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(testing::spin_until([&] { return answer.has_value(); }));
        ASSERT_TRUE(answer->has_value());
        EXPECT_EQ(**answer, target);
    }

    TEST_F(GtkDialogFixture, SaveDefaultPathWithAFolder)
    {
        SaveDialogOptions options;
        options.default_path = (dir / "out.xlsx").native();
        std::optional<PickedPath> answer;
        backend.save(options, [&](PickedPath path) { answer = std::move(path); });
        auto* dialog = wait_for_chooser();
        ASSERT_NE(dialog, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        // A default path with a folder sets both the folder and the name. Cancelling then answers
        // an empty path.
        ASSERT_TRUE(testing::spin_until([&] {
            gchar* file = gtk_file_chooser_get_filename(chooser);
            bool ready = file && dir / "out.xlsx" == file;
            g_free(file);
            return ready;
        }));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(testing::spin_until([&] { return answer.has_value(); }));
        EXPECT_FALSE(answer->has_value());
    }

    TEST_F(GtkDialogFixture, MessageHasOneOkButtonAndItsKind)
    {
        struct Case {
            MessageKind kind;
            GtkMessageType type;
        };
        // Each message kind must map to its own GTK message type. The message arguments are the
        // text, the title and the kind.
        for (auto const& c : { Case { MessageKind::Info, GTK_MESSAGE_INFO }, Case { MessageKind::Warning, GTK_MESSAGE_WARNING },
                 Case { MessageKind::Error, GTK_MESSAGE_ERROR } }) {
            bool dismissed = false;
            backend.message({ "保存できませんでした", "Kadenza", c.kind }, [&] { dismissed = true; });
            GtkMessageDialog* dialog = nullptr;
            ASSERT_TRUE(
                testing::spin_until([&] { return (dialog = find_toplevel<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }));
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window);
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Kadenza");
            GtkMessageType type;
            gchar* text = nullptr;
            g_object_get(dialog, "message-type", &type, "text", &text, nullptr);
            EXPECT_EQ(type, c.type);
            EXPECT_STREQ(text, "保存できませんでした");
            g_free(text);
            // Only an OK button is expected: no Cancel, and the callback must not run before the
            // response.
            EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK), nullptr);
            EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL), nullptr);
            EXPECT_FALSE(dismissed);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            ASSERT_TRUE(testing::spin_until([&] { return dismissed; }));
        }
    }


    TEST_F(GtkDialogFixture, MessagesOpenOneAfterAnotherEachAnsweringItsOwnCall)
    {
        std::vector<std::string> const texts = { "一つ目", "二つ目", "三つ目" };
        std::vector<std::string> dismissed;
        // All three are queued before any is answered. `text` is captured by value, so each
        // callback records its own message.
        for (auto const& text : texts)
            backend.message({ text, std::nullopt, MessageKind::Info }, [&dismissed, text] { dismissed.push_back(text); });
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // A dialog is visible as soon as it is shown.
            auto open = testing::visible_message_dialogs();
            ASSERT_EQ(open.size(), 1u) << "while " << texts[i] << " waits";
            EXPECT_EQ(testing::message_text(open.front()), texts[i]);
            // At the point the i-th dialog is shown, exactly i earlier messages have been
            // dismissed, so dialogs open one at a time and in call order.
            EXPECT_EQ(dismissed.size(), i);
            gtk_dialog_response(GTK_DIALOG(open.front()), GTK_RESPONSE_OK);
            ASSERT_TRUE(testing::spin_until([&] { return dismissed.size() == i + 1; }));
        }
        EXPECT_EQ(dismissed, texts);
        EXPECT_TRUE(testing::visible_message_dialogs().empty());
    }
}
}
