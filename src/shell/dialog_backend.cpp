/*
 * Implements the dialog interface twice: with GTK widgets for the user and with recording queues
 * for tests. The GTK side builds a modal chooser or message dialog on the main window and attaches
 * a one-shot response handler that turns the response into the completion callback's value. It
 * then shows the dialog and returns at once. Message dialogs wait in a queue whose front entry is
 * the one open. The scripted side records each request and answers during the call itself, from
 * the queue a test filled.
 */
#include "shell/dialog_backend.h"

#include "shell/app.h"

#include <algorithm>
#include <gtk/gtk.h>
#include <memory>

namespace kadenza::shell {

namespace fs = std::filesystem;

MessageKind parse_message_kind(std::string_view text)
{
    std::string lower(text);
    // Lower-cases with ASCII rules, so "WARNING" gives Warning, while an unknown text such as
    // "notice" falls back to Info.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    if (lower == "warning")
        return MessageKind::Warning;
    if (lower == "error")
        return MessageKind::Error;
    return MessageKind::Info;
}

namespace {

    // GTK's own translations for the button labels, so they follow the desktop's language.
    char const* gtk_text(char const* text) { return g_dgettext("gtk30", text); }

    // Extensions match whatever their case: users have "clip.SRT" as often as "clip.srt".
    std::string extension_pattern(std::string const& extension)
    {
        if (extension == "*")
            return "*";
        // Each letter becomes a two-case class, so "srt" gives "*.[sS][rR][tT]". Glob special
        // characters are put inside brackets rather than passed through bare, and other characters
        // such as a dot stay as they are.
        std::string pattern = "*.";
        for (unsigned char c : extension) {
            if (g_ascii_isalpha(c)) {
                pattern += '[';
                pattern += static_cast<char>(g_ascii_tolower(c));
                pattern += static_cast<char>(g_ascii_toupper(c));
                pattern += ']';
            } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
                pattern += '[';
                pattern += static_cast<char>(c);
                pattern += ']';
            } else {
                pattern += static_cast<char>(c);
            }
        }
        return pattern;
    }

    void add_filters(GtkFileChooser* chooser, std::vector<FileFilter> const& filters)
    {
        for (auto const& filter : filters) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (auto const& extension : filter.extensions)
                gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
            gtk_file_chooser_add_filter(chooser, gtk_filter);
        }
    }

    bool is_folder(fs::path const& path)
    {
        std::error_code error;
        // The error_code overload makes a missing or unreadable path read as false instead of
        // throwing.
        return fs::is_directory(path, error);
    }

    void apply_open_default(GtkFileChooser* chooser, std::string const& default_path)
    {
        // Checked in order: a folder becomes the start folder, an existing file is selected, and
        // otherwise an existing parent folder is used, so "/home/u/new.srt" opens in "/home/u".
        // With none of these the chooser keeps its own start.
        fs::path path(default_path);
        if (is_folder(path)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
            return;
        }
        std::error_code error;
        if (fs::exists(path, error)) {
            gtk_file_chooser_set_filename(chooser, path.c_str());
            return;
        }
        if (path.has_parent_path() && is_folder(path.parent_path()))
            gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }

    void apply_save_default(GtkFileChooser* chooser, std::string const& default_path)
    {
        fs::path path(default_path);
        // A bare name such as "clip.srt" has no parent part and is only offered as the file name.
        if (!path.has_parent_path()) {
            gtk_file_chooser_set_current_name(chooser, default_path.c_str());
            return;
        }
        if (is_folder(path)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
            return;
        }
        // For "/tmp/out.srt" this starts in "/tmp" and offers "out.srt"; when the parent does not
        // exist, only the name is set.
        if (is_folder(path.parent_path()))
            gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        if (path.has_filename())
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }

    std::vector<fs::path> chosen_paths(GtkFileChooser* chooser)
    {
        std::vector<fs::path> paths;
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* node = names; node; node = node->next)
            paths.emplace_back(static_cast<char const*>(node->data));
        // GTK hands over the list and newly allocated strings; both are freed once copied into
        // paths.
        g_slist_free_full(names, g_free);
        return paths;
    }

    // Runs `on_response` once with the dialog and its response id, then destroys the dialog.
    template<typename Handler> void on_response_once(GtkWidget* dialog, Handler on_response)
    {
        // The handler lives on the heap as signal data, and the destroy notify given below deletes
        // it.
        auto* handler = new Handler(std::move(on_response));
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                auto& run = *static_cast<Handler*>(data);
                // Take the handler out first: destroying the dialog frees `data`.
                Handler work = std::move(run);
                // Disconnecting runs that destroy notify and keeps a second response from reaching
                // this handler, so work is the only live copy from here on.
                g_signal_handlers_disconnect_by_data(self, data);
                work(self, response);
                // The dialog is destroyed only after the handler ran, so the handler can still
                // read the chosen files from it.
                gtk_widget_destroy(GTK_WIDGET(self));
            }),
            handler, +[](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
    }

    GtkWidget* file_chooser(App& app, GtkFileChooserAction action, char const* accept_label)
    {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            nullptr, app.main_window(), action, gtk_text("_Cancel"), GTK_RESPONSE_CANCEL, accept_label, GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        // With accept as the default response, activating the default accepts the dialog.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        return dialog;
    }

}

void GtkDialogBackend::open(OpenDialogOptions const& options, std::function<void(PickedPaths)> done)
{
    auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = file_chooser(m_app, action, gtk_text("_Open"));
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    // Filters apply only when picking files; a folder chooser gets none.
    if (!options.directory)
        add_filters(chooser, options.filters);
    if (options.default_path)
        apply_open_default(chooser, *options.default_path);

    on_response_once(dialog, [done = std::move(done)](GtkDialog* self, gint response) {
        if (response != GTK_RESPONSE_ACCEPT)
            return done(std::nullopt);
        auto paths = chosen_paths(GTK_FILE_CHOOSER(self));
        // An accept with no chosen paths is answered as a cancel.
        if (paths.empty())
            return done(std::nullopt);
        done(std::move(paths));
    });
    gtk_widget_show(dialog);
}

void GtkDialogBackend::save(SaveDialogOptions const& options, std::function<void(PickedPath)> done)
{
    GtkWidget* dialog = file_chooser(m_app, GTK_FILE_CHOOSER_ACTION_SAVE, gtk_text("_Save"));
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK asks the user before replacing a file that already exists.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    if (options.default_path)
        apply_save_default(chooser, *options.default_path);

    on_response_once(dialog, [done = std::move(done)](GtkDialog* self, gint response) {
        if (response != GTK_RESPONSE_ACCEPT)
            return done(std::nullopt);
        auto paths = chosen_paths(GTK_FILE_CHOOSER(self));
        if (paths.empty())
            return done(std::nullopt);
        // Only the first path is passed on.
        done(std::move(paths.front()));
    });
    gtk_widget_show(dialog);
}

void GtkDialogBackend::message(MessageDialogOptions const& options, std::function<void()> done)
{
    m_messages.push_back({ options, std::move(done) });
    // While a message is open, the new one only waits in the queue; its turn comes when the open
    // one closes.
    if (!m_message_open)
        show_next_message();
}

// Messages open one after another, each when the one before is closed: opening many modal dialogs
// together would hold up the main loop and leave the user a stack of them to close.
void GtkDialogBackend::show_next_message()
{
    if (m_messages.empty())
        return;
    m_message_open = true;
    // The front entry stays in the queue while its dialog is open and is removed only on response.
    auto const& options = m_messages.front().options;
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (options.kind == MessageKind::Warning)
        type = GTK_MESSAGE_WARNING;
    else if (options.kind == MessageKind::Error)
        type = GTK_MESSAGE_ERROR;
    GtkWidget* dialog = gtk_message_dialog_new(m_app.main_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_OK, "%s", options.message.c_str());
    if (options.title)
        gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
    on_response_once(dialog, [this](GtkDialog*, gint) {
        auto done = std::move(m_messages.front().done);
        m_messages.pop_front();
        m_message_open = false;
        // `done` may ask for another message, which then opens at once.
        done();
        // If done asked for another message, message() has already opened it and set the flag
        // again, so this skips a second open; otherwise the next queued message opens.
        if (!m_message_open)
            show_next_message();
    });
    gtk_widget_show(dialog);
}

void ScriptedDialogBackend::answer_open(PickedPaths paths)
{
    std::lock_guard lock(m_mutex);
    m_open_answers.push_back(std::move(paths));
}

void ScriptedDialogBackend::answer_save(PickedPath path)
{
    std::lock_guard lock(m_mutex);
    m_save_answers.push_back(std::move(path));
}

template<typename Answer>
Answer ScriptedDialogBackend::record_and_take(Request request, std::deque<Answer>& answers)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
    // Answer{} is std::nullopt for both queue types, which is the cancel value.
    if (answers.empty())
        return Answer {}; // an empty queue answers a cancel
    Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

std::vector<ScriptedDialogBackend::Request> ScriptedDialogBackend::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void ScriptedDialogBackend::open(OpenDialogOptions const& options, std::function<void(PickedPaths)> done)
{
    // The lock in record_and_take is released before done runs, so done may call back into this
    // object.
    done(record_and_take(options, m_open_answers));
}

void ScriptedDialogBackend::save(SaveDialogOptions const& options, std::function<void(PickedPath)> done)
{
    done(record_and_take(options, m_save_answers));
}

void ScriptedDialogBackend::message(MessageDialogOptions const& options, std::function<void()> done)
{
    {
        std::lock_guard lock(m_mutex);
        m_requests.emplace_back(options);
    }
    // Called after the block's lock is released, so done may make another request without
    // deadlock.
    done();
}

}
