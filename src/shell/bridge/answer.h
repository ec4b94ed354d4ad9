#pragma once
// What a call answers: a JSON value, raw bytes, or an error text. Responder::State carries the
// delivery target; the bridge makes it post the answer to the main thread.

#include "shell/plugin.h"

#include <atomic>
#include <functional>
#include <variant>

namespace kadenza::shell {

struct Answer {
    struct Error {
        std::string message;
    };
    struct JsonText {
        std::string text;
    };
    std::variant<nlohmann::json, Bytes, Error, JsonText> value;

    bool is_error() const { return std::holds_alternative<Error>(value); }
};

struct Responder::State {
    std::atomic<bool> answered { false };
    std::function<void(Answer)> deliver;
};

}
