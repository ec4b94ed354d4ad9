/*
 * capture_responder builds a Responder whose deliver callback stores the Answer in a shared
 * CapturedAnswer under its mutex and wakes every waiter. The test keeps the CapturedAnswer and
 * reads it with json, bytes or error, each of which blocks until the answer has arrived.
 */
#pragma once
// Test support for plug-ins: a responder whose answer is captured instead of sent to a page.

#include "shell/bridge/answer.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace kadenza::shell {

struct CapturedAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Answer> answer;

    // Waits until the responder was completed (work may finish on a worker thread).
    Answer const& wait()
    {
        std::unique_lock lock(mutex);
        // The predicate covers spurious wakeups and a notify sent before the wait began.
        changed.wait(lock, [&] { return answer.has_value(); });
        return *answer;
    }
    bool ready()
    {
        std::lock_guard lock(mutex);
        return answer.has_value();
    }
    std::string error()
    {
        auto const& a = wait();
        auto const* e = std::get_if<Answer::Error>(&a.value);
        return e ? e->message : std::string();
    }
    nlohmann::json json()
    {
        auto const& a = wait();
        if (auto const* text = std::get_if<Answer::JsonText>(&a.value))
            return nlohmann::json::parse(text->text, nullptr, false);
        auto const* j = std::get_if<nlohmann::json>(&a.value);
        // An answer of another kind reads as null JSON, just as error and bytes give empty values
        // for a kind they do not hold.
        return j ? *j : nlohmann::json();
    }
    Bytes bytes()
    {
        auto const& a = wait();
        auto const* b = std::get_if<Bytes>(&a.value);
        return b ? *b : Bytes();
    }
};

inline std::pair<Responder, std::shared_ptr<CapturedAnswer>> capture_responder()
{
    auto captured = std::make_shared<CapturedAnswer>();
    auto state = std::make_shared<Responder::State>();
    state->deliver = [captured](Answer answer) {
        std::lock_guard lock(captured->mutex);
        captured->answer = std::move(answer);
        captured->changed.notify_all();
    };
    return { Responder(state), captured };
}

}
