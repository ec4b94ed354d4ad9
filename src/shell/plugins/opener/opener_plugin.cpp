// The opener: URLs and files opened with the desktop's default application, and the page script
// that hands outward links to it instead of letting them replace the page.

#include "shell/app.h"
#include "shell/plugins/plugins.h"

#include <gtk/gtk.h>

namespace kadenza::shell {

namespace {

    // Runs after the page's own handlers (it listens on the window, in the bubbling phase), so a click
    // the page cancelled stays the page's.
    constexpr std::string_view kLinkScript = R"JS((function () {
  var outwardSchemes = ["http:", "https:", "mailto:", "tel:"];
  function nearestAnchor(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && typeof node.tagName === "string" && node.tagName.toUpperCase() === "A") return node;
    }
    return null;
  }
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var anchor = nearestAnchor(event);
    if (!anchor || typeof anchor.href !== "string" || !anchor.href) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try {
      url = new URL(anchor.href);
    } catch (error) {
      return;
    }
    if (outwardSchemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    var bridge = window.__KADENZA__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    bridge.invoke("plugin:opener|open_url", { url: url.href }).catch(function (error) {
      console.error(error);
    });
  });
})();
)JS";

    // Reads a required text argument; arguments that are not an object count as lacking the key,
    // so both cases get the same invalid-args text.
    std::expected<std::string, std::string> text_arg(Invocation const& call, char const* key)
    {
        auto args = call.json_args();
        if (!args)
            return std::unexpected(args.error());
        auto value = args->is_object() ? args->value(key, nlohmann::json()) : nlohmann::json();
        if (!value.is_string())
            return std::unexpected(arguments::invalid_text(call.command, key, "expected a text"));
        return value.get<std::string>();
    }

    // Resolves with null when the desktop accepted the URI; otherwise the GError text, or a
    // generic one when GTK gave none, becomes the error.
    std::expected<nlohmann::json, std::string> show_uri(App& app, std::string const& uri)
    {
        GError* error = nullptr;
        if (gtk_show_uri_on_window(app.main_window(), uri.c_str(), GDK_CURRENT_TIME, &error))
            return nullptr;
        std::string message = error ? error->message : "failed to open " + uri;
        // The message was copied out first, so the GError can be freed here.
        g_clear_error(&error);
        return std::unexpected(message);
    }

    // Handles open_url and open_path; both end in show_uri on the main window, and open_path first
    // turns the path into a file URI.
    class OpenerPlugin final : public Plugin {
    public:
        std::string_view name() const override { return "opener"; }

        bool handle(App& app, Invocation const& call, Responder responder) override
        {
            // Both commands return true once matched, whatever the outcome, since the answer goes
            // through the responder.
            if (call.command == "open_url") {
                auto url = text_arg(call, "url");
                if (!url)
                    responder.reject(url.error());
                else
                    responder.finish(show_uri(app, *url));
                return true;
            }
            if (call.command == "open_path") {
                auto path = text_arg(call, "path");
                if (!path)
                    return responder.reject(path.error()), true;
                GError* error = nullptr;
                gchar* uri = g_filename_to_uri(path->c_str(), nullptr, &error);
                if (!uri) {
                    // The message is read before clear_error frees it.
                    responder.reject(error ? error->message : "not an absolute path: " + *path);
                    g_clear_error(&error);
                    return true;
                }
                // Copies the URI out of GLib's buffer so that buffer can be freed at once;
                // show_uri then opens the file URI as it would a web URL.
                std::string text(uri);
                g_free(uri);
                responder.finish(show_uri(app, text));
                return true;
            }
            return false;
        }
    };

}

std::string_view opener_link_script() { return kLinkScript; }

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}
