#pragma once
// Every way the web engine offers a page to reach past its own document, decided in one place
// (ways_out.cpp holds the table). The window shows the application's page and nothing else;
// what the application does not use is refused, what it uses is kept.

#include <functional>
#include <webkit2/webkit2.h>

namespace kadenza::shell {

// True for an address of the application's own page.
bool is_application_page(char const* uri);

// Connects the shell's decisions to `view` and its web context; call before anything else
// connects to them. `process_ended` is told when the view's web process ends.
void decide_ways_out(WebKitWebView* view, std::function<void(WebKitWebProcessTerminationReason)> process_ended);

}
