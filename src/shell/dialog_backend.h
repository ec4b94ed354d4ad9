#pragma once
// Native dialogs behind one narrow interface: the GTK dialogs the user sees, and a scripted stand-in
// for window tests whose answers come from a queue. Every call is made on the main thread and
// answers later, through its completion callback, on the main thread; a cancel answers nothing
// (std::nullopt).

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kadenza::shell {

class App;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot; "*" takes every file

    bool operator==(FileFilter const&) const = default;
};

struct OpenDialogOptions {
    bool multiple = false;
    bool directory = false;
    bool recursive = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;

    bool operator==(OpenDialogOptions const&) const = default;
};

struct SaveDialogOptions {
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path; // a bare name is offered as the file name

    bool operator==(SaveDialogOptions const&) const = default;
};

enum class MessageKind { Info, Warning, Error };

// "info", "warning", "error" in any case; every other text means Info.
MessageKind parse_message_kind(std::string_view text);

struct MessageDialogOptions {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;

    bool operator==(MessageDialogOptions const&) const = default;
};

using PickedPaths = std::optional<std::vector<std::filesystem::path>>;
using PickedPath = std::optional<std::filesystem::path>;

class DialogBackend {
public:
    virtual ~DialogBackend() = default;

    virtual void open(OpenDialogOptions const&, std::function<void(PickedPaths)> done) = 0;
    virtual void save(SaveDialogOptions const&, std::function<void(PickedPath)> done) = 0;
    // One OK button; `done` runs when the dialog is dismissed.
    virtual void message(MessageDialogOptions const&, std::function<void()> done) = 0;
};

// GTK file choosers and message dialogs, modal to the application's main window. Message dialogs
// open one at a time, in the order asked.
class GtkDialogBackend final : public DialogBackend {
public:
    explicit GtkDialogBackend(App& app)
        : m_app(app)
    {
    }

    void open(OpenDialogOptions const&, std::function<void(PickedPaths)> done) override;
    void save(SaveDialogOptions const&, std::function<void(PickedPath)> done) override;
    void message(MessageDialogOptions const&, std::function<void()> done) override;

private:
    struct PendingMessage {
        MessageDialogOptions options;
        std::function<void()> done;
    };
    void show_next_message();

    App& m_app;
    std::deque<PendingMessage> m_messages; // the first is the one open, if any is
    bool m_message_open = false;
};

// The one test seam: answers come from queues the test fills (an empty queue answers a cancel), and
// every request is recorded. Tests may fill the queues from any thread.
class ScriptedDialogBackend final : public DialogBackend {
public:
    using Request = std::variant<OpenDialogOptions, SaveDialogOptions, MessageDialogOptions>;

    void answer_open(PickedPaths paths);
    void answer_save(PickedPath path);

    std::vector<Request> requests() const;

    void open(OpenDialogOptions const&, std::function<void(PickedPaths)> done) override;
    void save(SaveDialogOptions const&, std::function<void(PickedPath)> done) override;
    void message(MessageDialogOptions const&, std::function<void()> done) override;

private:
    template<typename Answer>
    Answer record_and_take(Request request, std::deque<Answer>& answers);

    mutable std::mutex m_mutex;
    std::deque<PickedPaths> m_open_answers;
    std::deque<PickedPath> m_save_answers;
    std::vector<Request> m_requests;
};

}
