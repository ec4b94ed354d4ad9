#pragma once
// The contract between the shell and its service plug-ins. A plug-in sees one call at a time as an
// Invocation (already past the access check) and answers it through a Responder, from any thread.

#include "shell/resource_table.h"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kadenza::shell {

class App;

using Bytes = std::vector<std::uint8_t>;

// One page call. Header names are lower-case.
struct Invocation {
    std::string key;     // "plugin:fs|write_file"
    std::string plugin;  // "fs"
    std::string command; // "write_file"
    std::string webview_label;
    PageId page = 0; // the load of the application page that made the call
    // Mutable so that a plug-in working on the body later can take it rather than copy it.
    mutable Bytes body;
    std::map<std::string, std::string> headers;

    // The body as a JSON value; an empty body reads as an empty object.
    std::expected<nlohmann::json, std::string> json_args() const;
    std::string const* header(std::string_view name) const;
    // The body moved out (it may be a whole workbook); the call holds none afterwards.
    Bytes take_body() const { return std::move(body); }
};

// The answer to one call. Completing it more than once is a no-op; the first answer wins.
// Any thread may complete it; the page receives the answer on the main thread.
class Responder {
public:
    struct State;
    explicit Responder(std::shared_ptr<State> state) : m_state(std::move(state)) { }

    void resolve(nlohmann::json value) const;
    void resolve_bytes(Bytes bytes) const;
    // An answer already written as JSON text, sent as it stands (its key order kept).
    void resolve_json_text(std::string json_text) const;
    void reject(std::string message) const;

    // For plug-ins whose work already produced an expected value.
    void finish(std::expected<nlohmann::json, std::string> result) const
    {
        if (result)
            resolve(std::move(*result));
        else
            reject(std::move(result.error()));
    }

private:
    std::shared_ptr<State> m_state;
};

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;

    // Called once when the shell starts, on the main thread. `settings` is this plug-in's entry of the
    // configuration's plug-in settings, or null when there is none. An error stops the start-up.
    virtual std::expected<void, std::string> setup(App&, nlohmann::json const* settings)
    {
        (void)settings;
        return {};
    }

    // Called on the main thread. Returns false when the plug-in has no such command; otherwise the
    // plug-in owns the responder and must complete it (possibly later, from a worker).
    virtual bool handle(App&, Invocation const& call, Responder responder) = 0;

    // Main thread, when the page that made the calls so far is gone and a fresh one is loading:
    // what the plug-in keeps for that page goes, so the fresh page starts as the first one did.
    virtual void page_left(App&) { }
};

}
