// The opener's link script in a real WebKitGTK page: which clicks it takes over and hands to
// "plugin:opener|open_url", and which it leaves to the page.

#include "shell/plugins/plugins.h"
#include "test_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kadenza::shell {
namespace {

    using nlohmann::json;

    // Stands in for the shell's transport: records calls and refuses them, as the grant table does.
    constexpr char const* kRecordingBridge = R"JS(
window.__calls = [];
window.__KADENZA__ = {
  invoke: function (key, args) {
    window.__calls.push({ key: key, args: args });
    return Promise.reject("Command " + key + " not allowed by ACL");
  },
};
)JS";

    // The links cover each case in the table: schemes, targets, a missing href, a nested element,
    // and a link whose own listener cancels the click. The base URI given at load makes
    // "/local.html" resolve to the page's own origin.
    constexpr char const* kPage = R"HTML(<!doctype html><html><body>
<a id="blank" href="https://example.com/a?b=1#c" target="_blank">blank</a>
<a id="same" href="https://example.com/same">same</a>
<a id="mail" href="mailto:someone@example.com" target="_blank">mail</a>
<a id="tel" href="tel:+81-3-0000-0000" target="_blank">tel</a>
<a id="http" href="http://example.com/plain" target="_blank">http</a>
<a id="js" href="javascript:void(0)" target="_blank">js</a>
<a id="file" href="file:///etc/passwd" target="_blank">file</a>
<a id="relative" href="/local.html" target="_blank">relative</a>
<a id="nohref" target="_blank">no address</a>
<a id="wrapped" href="https://example.com/wrapped" target="_blank"><span id="inner">inner</span></a>
<a id="cancelled" href="https://example.com/cancelled" target="_blank">cancelled by the page</a>
<script>
document.getElementById("cancelled").addEventListener("click", function (e) { e.preventDefault(); });
</script>
</body></html>)HTML";

    // init is a JavaScript object literal merged over the defaults in the click script, and url is
    // the one argument the opener call must carry.
    struct Click {
        char const* name;
        char const* element;
        char const* init; // MouseEventInit members
        // taken means both that the default action was cancelled and that exactly one call was
        // made.
        bool taken; // cancelled and handed to the opener
        char const* url;
    };

    // Link-click navigations are ignored so a click the script leaves alone does not replace the
    // document. A new document would lose window.__calls and break the later rows. TRUE claims the
    // decision; every other kind gets the default handling.
    gboolean ignore_navigation(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    // Evaluation is asynchronous, so the main loop is spun until the callback marks it done. The
    // answer is the result's string form, or nullopt when evaluation failed.
    std::optional<std::string> evaluate(WebKitWebView* view, std::string const& script)
    {
        struct Result {
            bool done = false;
            std::optional<std::string> text;
        } result;
        webkit_web_view_evaluate_javascript(
            view, script.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* async, gpointer data) {
                auto& out = *static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
                if (value) {
                    gchar* text = jsc_value_to_string(value);
                    out.text = text;
                    g_free(text);
                    g_object_unref(value);
                }
                g_clear_error(&error);
                out.done = true;
            },
            &result);
        testing::spin_until([&] { return result.done; });
        return result.text;
    }

    TEST(OpenerLinkScript, TakesOverOutwardLinksOnly)
    {
        if (!testing::ensure_gtk())
            GTEST_SKIP() << "no display for GTK";

        // The recording bridge is added before the link script, and both are injected into the top
        // frame at document start.
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        for (std::string source : { std::string(kRecordingBridge), std::string(opener_link_script()) }) {
            WebKitUserScript* script = webkit_user_script_new(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
        // An offscreen window lets the view be realized and receive events without showing
        // anything.
        GtkWidget* window = gtk_offscreen_window_new();
        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        // The policy handler is connected before the load, so no link click can navigate away.
        g_signal_connect(view, "decide-policy", G_CALLBACK(ignore_navigation), nullptr);

        bool loaded = false;
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
            if (event == WEBKIT_LOAD_FINISHED)
                *static_cast<bool*>(flag) = true;
        }),
            &loaded);
        webkit_web_view_load_html(view, kPage, "kadenza://localhost/index.html");
        ASSERT_TRUE(testing::spin_until([&] { return loaded; }));

        Click const clicks[] = {
            { "target _blank", "blank", "{}", true, "https://example.com/a?b=1#c" },
            { "same window, no key", "same", "{}", false, nullptr },
            { "same window with Ctrl", "same", "{ctrlKey: true}", true, "https://example.com/same" },
            { "same window with Shift", "same", "{shiftKey: true}", true, "https://example.com/same" },
            { "Meta held", "blank", "{metaKey: true}", false, nullptr },
            { "Alt held", "blank", "{altKey: true}", false, nullptr },
            { "Ctrl and Meta held", "same", "{ctrlKey: true, metaKey: true}", false, nullptr },
            { "middle button", "blank", "{button: 1}", false, nullptr },
            { "mailto", "mail", "{}", true, "mailto:someone@example.com" },
            { "tel", "tel", "{}", true, "tel:+81-3-0000-0000" },
            { "http", "http", "{}", true, "http://example.com/plain" },
            { "javascript scheme", "js", "{}", false, nullptr },
            { "file scheme", "file", "{}", false, nullptr },
            { "the page's own link", "relative", "{}", false, nullptr },
            { "no address", "nohref", "{}", false, nullptr },
            { "inside a link", "inner", "{}", true, "https://example.com/wrapped" },
            { "cancelled by the page", "cancelled", "{}", false, nullptr },
        };
        for (auto const& click : clicks) {
            SCOPED_TRACE(click.name);
            // The script counts the calls before the click and dispatches a cancelable, bubbling
            // click with button 0 unless init overrides it. dispatchEvent returns false once any
            // listener called preventDefault. The script then reports that flag, the number of new
            // calls and the last call.
            std::string script = "(function () { var before = window.__calls.length;"
                                 "var init = Object.assign({ bubbles: true, cancelable: true, button: 0 }, "
                + std::string(click.init)
                + ");"
                  "var el = document.getElementById('"
                + click.element
                + "');"
                  "var cancelled = !el.dispatchEvent(new MouseEvent('click', init));"
                  "var call = window.__calls.length > before ? window.__calls[window.__calls.length - 1] : null;"
                  "return JSON.stringify({ cancelled: cancelled, calls: window.__calls.length - before, call: call }); })()";
            auto text = evaluate(view, script);
            ASSERT_TRUE(text);
            auto result = json::parse(*text);
            if (click.taken) {
                EXPECT_TRUE(result["cancelled"].get<bool>());
                // Exactly one call is required, and the bridge rejecting it must not cause a
                // retry.
                ASSERT_EQ(result["calls"], 1);
                EXPECT_EQ(result["call"]["key"], "plugin:opener|open_url");
                EXPECT_EQ(result["call"]["args"], json({ { "url", click.url } }));
            } else {
                EXPECT_EQ(result["calls"], 0);
                // Only the page's own cancelling listener may cancel an untaken click; any other
                // cancellation would mean the script swallowed a click it did not hand on.
                bool page_cancelled = std::string_view(click.element) == "cancelled";
                EXPECT_EQ(result["cancelled"].get<bool>(), page_cancelled);
            }
        }
        // Destroying the window destroys the view; the reference from
        // webkit_user_content_manager_new is dropped separately.
        gtk_widget_destroy(window);
        g_object_unref(content);
    }

}
}
