/*
 * Sends a channel's events through the app under the channel's page number, so they are dropped
 * once that page is gone, and rebuilds a channel from its call-argument form.
 */
#include "shell/app.h"

namespace kadenza::shell {

namespace {
constexpr char const* kChannelKey = "__kadenzaChannel";
}

void Channel::send(nlohmann::json message) const
{
    // A channel with no app sends nothing.
    if (m_app)
        m_app->emit(m_page, m_id, std::move(message));
}

void Channel::send_json_text(std::string message) const
{
    if (m_app)
        m_app->emit_json_text(m_page, m_id, std::move(message));
}

void App::emit_json_text(PageId page, std::uint32_t channel_id, std::string message)
{
    // Text that does not parse becomes a discarded JSON value instead of throwing.
    emit(page, channel_id, nlohmann::json::parse(message, nullptr, false));
}

std::optional<Channel> Channel::from_arg(App& app, nlohmann::json const& arg)
{
    if (!arg.is_object())
        return std::nullopt;
    auto it = arg.find(kChannelKey);
    if (it == arg.end())
        return std::nullopt;
    // An id that does not convert yields no channel.
    auto id = id_from_json<std::uint32_t>(*it);
    if (!id)
        return std::nullopt;
    // Read while the call is routed, which happens only for a call of the page now loaded.
    return Channel(&app, *id, app.page());
}

}
