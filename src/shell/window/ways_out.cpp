// The ways out of the page, each with the engine signal that offers it and what the shell decides:
//
// | way out                                   | engine signal                              | decision |
// |-------------------------------------------|--------------------------------------------|----------|
// | the window navigates                      | decide-policy: navigation, response        | only to the application's page: a link, a dropped file or a page script must not take the user's loaded list away |
// | a frame navigates                         | decide-policy: navigation, response        | the application's page and the data:/blob: content the page made (so the frame gets the page scripts) |
// | a new window (window.open, target=_blank) | decide-policy: new window; create          | none opens; outward links go to the opener through its page script |
// | window.close()                            | close                                      | ignored: only the user closes the window |
// | a download, however it starts (download   | decide-policy: response the engine cannot  | refused: never started, or cancelled the moment it starts, before anything is written |
// |   attribute, content the engine cannot    |   show; download-started                   |          |
// |   show, the context menu's items)         |                                            |          |
// | alert, confirm, prompt, beforeunload      | script-dialog                              | none shown; the bridge script turns alert and confirm into the shell's own dialogs |
// | print                                     | print                                      | the engine's print window never opens |
// | permissions (notifications, position,     | permission-request; query-permission-state | denied, and queries answer denied |
// |   camera and microphone, devices, the     |                                            |          |
// |   clipboard, pointer lock, media keys,    |                                            |          |
// |   storage access, media plug-ins)         |                                            |          |
// | notifications                             | show-notification                          | none shown |
// | fullscreen                                | the fullscreen setting; enter-fullscreen   | off, and refused |
// | <input type=file>, <input type=color>     | run-file-chooser; run-color-chooser        | cancelled: files come only through the shell's open dialog |
// | a <select> list                           | show-option-menu                           | kept: the frame-rate list |
// | a login the engine would ask for          | authenticate                               | cancelled |
// | the context menu                          | context-menu                               | editing items only (copy, cut, paste, select all, spelling, input methods); no menu when none is left |
// | the web inspector                         | developer extras; open-window, attach      | off, and never shown |
// | drag and drop                             | drag-drop (drop_scope.cpp)                 | what the user drops joins the file scope; the page does nothing with it and the window does not navigate to it |
// | the web process ends                      | web-process-terminated                     | the caller's: the page loads again |

#include "shell/window/ways_out.h"

#include "shell/shell.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace kadenza::shell {

namespace {

// Content a page made itself, which a frame may load: refused, the frame would keep its first
// empty document, which never gets the page scripts. The window's own document is kept when the
// response arrives, the first point that tells which frame navigates. A srcdoc gets no response
// decision, so it stays refused (the window itself would show its empty document); the page
// scripts load a frame's srcdoc as a blob: instead.
bool is_page_made_content(char const* uri)
{
    std::string_view text = uri ? uri : "";
    return text.starts_with("data:") || text.starts_with("blob:");
}

bool allows_navigation(WebKitNavigationPolicyDecision* decision)
{
    auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return is_application_page(uri) || is_page_made_content(uri);
}

// What the engine cannot show it would download.
bool allows_response(WebKitResponsePolicyDecision* decision)
{
    if (!webkit_response_policy_decision_is_mime_type_supported(decision))
        return false;
    return !webkit_response_policy_decision_is_main_frame_main_resource(decision)
        || is_application_page(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision)));
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    bool allowed = (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allows_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision)))
        || (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && allows_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)));
    if (allowed)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

constexpr std::array kEditingActions {
    WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, // separators
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
};

// Leaves the editing items, without separators at either end or two in a row; true when nothing
// is left to show.
bool keep_editing_items(WebKitContextMenu* menu)
{
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool after_item = false;
    for (GList* at = items; at; at = at->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        auto action = webkit_context_menu_item_get_stock_action(item);
        bool separator = webkit_context_menu_item_is_separator(item);
        bool editing = std::find(kEditingActions.begin(), kEditingActions.end(), action) != kEditingActions.end();
        if (!editing || (separator && !after_item))
            webkit_context_menu_remove(menu, item);
        else
            after_item = !separator;
    }
    g_list_free(items);
    GList* left = webkit_context_menu_get_items(menu);
    GList* last = g_list_last(left);
    if (last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data)))
        webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
    return webkit_context_menu_get_n_items(menu) == 0;
}

// For the signals whose handler only has to say that it handled them.
gboolean refused(gpointer, gpointer, gpointer) { return TRUE; }

}

bool is_application_page(char const* uri)
{
    std::string_view text = uri ? uri : "";
    std::string prefix = std::string(kPageOrigin) + "/";
    return text.starts_with(prefix);
}

void decide_ways_out(WebKitWebView* view, std::function<void(WebKitWebProcessTerminationReason)> process_ended)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { }), nullptr);
    g_signal_connect(webkit_web_view_get_context(view), "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }), nullptr);

    g_signal_connect(view, "script-dialog", G_CALLBACK(refused), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(refused), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
        webkit_permission_request_deny(request);
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) -> gboolean {
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "show-notification", G_CALLBACK(refused), nullptr);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer) -> gboolean { return TRUE; }), nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer) -> gboolean {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "run-color-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitColorChooserRequest* request, gpointer) -> gboolean {
        webkit_color_chooser_request_cancel(request);
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "authenticate", G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) -> gboolean {
        webkit_authentication_request_cancel(request);
        return TRUE;
    }), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) -> gboolean {
        return keep_editing_items(menu);
    }), nullptr);

    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    auto* inspector = webkit_web_view_get_inspector(view);
    g_signal_connect(inspector, "open-window", G_CALLBACK(+[](WebKitWebInspector*, gpointer) -> gboolean { return TRUE; }), nullptr);
    g_signal_connect(inspector, "attach", G_CALLBACK(+[](WebKitWebInspector*, gpointer) -> gboolean { return TRUE; }), nullptr);

    auto* ended = new std::function<void(WebKitWebProcessTerminationReason)>(std::move(process_ended));
    g_signal_connect_data(view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer callback) {
            (*static_cast<std::function<void(WebKitWebProcessTerminationReason)>*>(callback))(reason);
        }),
        ended, [](gpointer callback, GClosure*) { delete static_cast<std::function<void(WebKitWebProcessTerminationReason)>*>(callback); },
        G_CONNECT_DEFAULT);
}

}
