/*
 * Completes a page call's Responder at most once, and reads an Invocation's body and headers.
 * Every resolve and reject wraps its value in an Answer and passes it to complete, which lets only
 * the first completion reach the state's deliver callback.
 */
#include "shell/bridge/answer.h"

#include "common/bounded_json.h"

namespace kadenza::shell {

namespace {

void complete(std::shared_ptr<Responder::State> const& state, Answer answer)
{
    // exchange sets the flag and returns its old value atomically, so when two threads complete at
    // once only one sees false and delivers; a responder with no state drops every answer.
    if (!state || state->answered.exchange(true))
        return;
    if (state->deliver)
        state->deliver(std::move(answer));
}

}

void Responder::resolve(nlohmann::json value) const { complete(m_state, Answer { std::move(value) }); }

void Responder::resolve_bytes(Bytes bytes) const { complete(m_state, Answer { std::move(bytes) }); }

void Responder::resolve_json_text(std::string json_text) const { complete(m_state, Answer { Answer::JsonText { std::move(json_text) } }); }

void Responder::reject(std::string message) const { complete(m_state, Answer { Answer::Error { std::move(message) } }); }

std::expected<nlohmann::json, std::string> Invocation::json_args() const
{
    if (body.empty())
        return nlohmann::json::object();
    auto parsed = parse_bounded_json({ reinterpret_cast<char const*>(body.data()), body.size() });
    // A body nested too deep gets its own reason; every other parse failure reads as, e.g.,
    // "invalid args for command `open`: malformed JSON".
    if (!parsed) {
        std::string why = parsed.error() == JsonRefusal::TooDeep ? "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"
                                                                 : "malformed JSON";
        return std::unexpected(std::string("invalid args for command `") + command + "`: " + why);
    }
    return std::move(*parsed);
}

std::string const* Invocation::header(std::string_view name) const
{
    // The name is matched exactly, with no case folding, and the pointer refers into headers.
    auto it = headers.find(std::string(name));
    return it == headers.end() ? nullptr : &it->second;
}

}
