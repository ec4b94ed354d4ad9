/*
 * Turns the page's dialog arguments into option structs, and chosen paths into the JSON answer.
 * options_of pulls the options object out of the call. A Reader over it fills each field in a
 * fixed order, stopping at the first value of the wrong type with an error that names the command
 * and the key. Absent and null keys keep the struct defaults. picked_answer goes the other way,
 * from paths to text.
 */
#include "shell/plugins/dialog/dialog_options.h"

#include "shell/plugins/plugins.h"

#include <glib.h>

namespace kadenza::shell::dialog_options {

namespace {

    using nlohmann::json;

    class Reader {
    public:
        Reader(Invocation const& call, json const& object)
            : m_call(call)
            , m_object(object)
        {
        }

        // Only a real JSON boolean is taken; a string "true" or the number 1 is refused.
        std::expected<void, std::string> flag(char const* key, bool& target) const
        {
            auto const* value = find(key);
            if (!value)
                return {};
            if (!value->is_boolean())
                return std::unexpected(arguments::invalid_text(m_call.command, key, "expected a boolean"));
            target = value->get<bool>();
            return {};
        }

        std::expected<void, std::string> text(char const* key, std::optional<std::string>& target) const
        {
            auto const* value = find(key);
            if (!value)
                return {};
            if (!value->is_string())
                return std::unexpected(arguments::invalid_text(m_call.command, key, "expected a text"));
            target = value->get<std::string>();
            return {};
        }

        std::expected<void, std::string> filters(std::vector<FileFilter>& target) const
        {
            auto const* value = find("filters");
            if (!value)
                return {};
            // Any bad entry refuses the whole list; entries read before it stay in target, but
            // callers drop the options on error.
            auto refuse = [&] {
                return std::unexpected(
                    arguments::invalid_text(m_call.command, "filters", "expected a list of { name: text, extensions: list of texts }"));
            };
            if (!value->is_array())
                return refuse();
            for (auto const& entry : *value) {
                if (!entry.is_object())
                    return refuse();
                FileFilter filter;
                auto name = entry.find("name");
                // name may be absent or null, which leaves it empty; extensions is required and
                // must hold only texts, though an empty list is accepted.
                if (name != entry.end() && !name->is_null()) {
                    if (!name->is_string())
                        return refuse();
                    filter.name = name->get<std::string>();
                }
                auto extensions = entry.find("extensions");
                if (extensions == entry.end() || !extensions->is_array())
                    return refuse();
                for (auto const& extension : *extensions) {
                    if (!extension.is_string())
                        return refuse();
                    filter.extensions.push_back(extension.get<std::string>());
                }
                target.push_back(std::move(filter));
            }
            return {};
        }

    private:
        // An absent key and a null value both leave the default.
        json const* find(char const* key) const
        {
            auto it = m_object.find(key);
            return it == m_object.end() || it->is_null() ? nullptr : &*it;
        }

        // Both members are references, so a Reader must not outlive the call or the object it
        // reads.
        Invocation const& m_call;
        json const& m_object;
    };

    // The `options` object of an open or save call; absent or null means every default.
    std::expected<json, std::string> options_of(Invocation const& call)
    {
        auto args = call.json_args();
        if (!args)
            return std::unexpected(args.error());
        // Arguments that are not an object, such as a list, are refused under the key "options".
        if (!args->is_object())
            return std::unexpected(arguments::invalid_text(call.command, "options", "expected an object"));
        auto it = args->find("options");
        if (it == args->end() || it->is_null())
            return json::object();
        if (!it->is_object())
            return std::unexpected(arguments::invalid_text(call.command, "options", "expected an object"));
        // Returned as a copy, since args is local and goes when this returns.
        return *it;
    }

}

std::expected<OpenDialogOptions, std::string> parse_open(Invocation const& call)
{
    auto object = options_of(call);
    if (!object)
        return std::unexpected(object.error());
    Reader read(call, *object);
    OpenDialogOptions options;
    // Each read leaves its field at the default when the key is absent, so {} gives a single-file
    // open with no filters.
    if (auto ok = read.flag("multiple", options.multiple); !ok)
        return std::unexpected(ok.error());
    if (auto ok = read.flag("directory", options.directory); !ok)
        return std::unexpected(ok.error());
    if (auto ok = read.flag("recursive", options.recursive); !ok)
        return std::unexpected(ok.error());
    if (auto ok = read.filters(options.filters); !ok)
        return std::unexpected(ok.error());
    if (auto ok = read.text("defaultPath", options.default_path); !ok)
        return std::unexpected(ok.error());
    return options;
}

std::expected<SaveDialogOptions, std::string> parse_save(Invocation const& call)
{
    auto object = options_of(call);
    if (!object)
        return std::unexpected(object.error());
    Reader read(call, *object);
    SaveDialogOptions options;
    if (auto ok = read.filters(options.filters); !ok)
        return std::unexpected(ok.error());
    if (auto ok = read.text("defaultPath", options.default_path); !ok)
        return std::unexpected(ok.error());
    return options;
}

std::expected<MessageDialogOptions, std::string> parse_message(Invocation const& call)
{
    auto args = call.json_args();
    if (!args)
        return std::unexpected(args.error());
    if (!args->is_object())
        return std::unexpected(arguments::invalid_text(call.command, "message", "expected a text"));
    Reader read(call, *args);
    std::optional<std::string> message, kind;
    MessageDialogOptions options;
    if (auto ok = read.text("message", message); !ok)
        return std::unexpected(ok.error());
    // message is the only required argument; absent and null both give the same error as a wrong
    // type.
    if (!message)
        return std::unexpected(arguments::invalid_text(call.command, "message", "expected a text"));
    if (auto ok = read.text("title", options.title); !ok)
        return std::unexpected(ok.error());
    if (auto ok = read.text("kind", kind); !ok)
        return std::unexpected(ok.error());
    options.message = std::move(*message);
    // An unknown kind is not an error; it shows as Info.
    options.kind = parse_message_kind(kind.value_or("info"));
    return options;
}

std::expected<nlohmann::json, std::string> picked_answer(std::vector<std::filesystem::path> const& paths, bool multiple)
{
    json list = json::array();
    for (auto const& path : paths) {
        auto const& text = path.native();
        // The native bytes are checked as they stand, and one invalid path refuses the whole
        // answer.
        if (!g_utf8_validate_len(text.data(), text.size(), nullptr))
            return std::unexpected(std::string(kPathNotUtf8));
        list.push_back(path.native());
    }
    // With multiple the answer is always a list, possibly empty. Without it, an empty pick gives
    // null and otherwise only the first path is sent, so ["/a", "/b"] gives "/a".
    if (multiple)
        return list;
    if (list.empty())
        return nullptr;
    return list.front();
}

}
