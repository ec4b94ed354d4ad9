#include "common/bounded_json.h"

namespace kadenza {

std::expected<nlohmann::json, JsonRefusal> parse_bounded_json(std::string_view text)
{
    // The reader calls back at every array and object it enters, with the number of containers
    // around it; refusing there keeps the deeper part from ever becoming a value. The reader
    // itself keeps its nesting on the heap, so it reads the rest of a deep text without harm.
    bool too_deep = false;
    auto bound = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (event != nlohmann::json::parse_event_t::object_start && event != nlohmann::json::parse_event_t::array_start)
            return true;
        if (depth < kMaxJsonDepth)
            return true;
        too_deep = true;
        return false;
    };
    auto parsed = nlohmann::json::parse(text, bound, false);
    if (too_deep)
        return std::unexpected(JsonRefusal::TooDeep);
    if (parsed.is_discarded())
        return std::unexpected(JsonRefusal::Malformed);
    return parsed;
}

}
