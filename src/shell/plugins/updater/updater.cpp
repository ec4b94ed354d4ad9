/*
 * Runs an update in three steps. Check asks the configured endpoints in turn for a release
 * manifest and builds a PendingUpdate when a release is offered. Download fetches the archive it
 * names, reports Started, Progress and Finished events, and then verifies the archive against the
 * configured public key. Install hands the verified bytes and the bundle paths to install_bundle.
 * The PendingUpdate carries the check's headers, timeout and proxy, so download reuses them unless
 * it is given overrides. The argument readers turn the page's JSON options into CheckOptions and
 * header lists.
 */
#include "shell/plugins/updater/updater.h"

#include "common/bounded_json.h"
#include "shell/plugins/updater/errors.h"
#include "shell/plugins/updater/minisign.h"

#include <algorithm>
#include <cctype>
#include <new>

namespace kadenza::updater {

namespace {

    using nlohmann::json;

    // Never reserve more than this up front on the word of a Content-Length header alone.
    constexpr std::uint64_t kMaxReservation = 512ull * 1024 * 1024;
    constexpr std::string_view kOutOfMemory = "the download does not fit in memory";

    // Header names are matched without regard to ASCII case, so "ACCEPT" and "accept" are the same
    // header. The lengths are compared before the letters.
    bool has_header(HeaderList const& headers, std::string_view name)
    {
        return std::ranges::any_of(headers, [&](auto const& h) {
            return h.first.size() == name.size() && std::ranges::equal(h.first, name, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            });
        });
    }

    // An Accept header the caller gave wins. Only when none is present is this request's own
    // Accept appended.
    HeaderList with_accept(HeaderList headers, std::string_view accept)
    {
        if (!has_header(headers, "accept"))
            headers.emplace_back("Accept", std::string(accept));
        return headers;
    }

    // For example, status 404 gives a backquoted text of kDownloadStatus, then "404", a space and
    // that status's reason phrase.
    std::string download_status_text(long status)
    {
        return "`" + std::string(errors::kDownloadStatus) + std::to_string(status) + " " + std::string(reason_phrase(status)) + "`";
    }

}

std::expected<HeaderList, std::string> read_headers(json const& value, std::string_view command)
{
    auto bad_shape
        = [&] { return std::unexpected(errors::invalid_args("headers", command, invalid_type(value, "a list of [name, value] pairs"))); };
    if (!value.is_array())
        return bad_shape();
    HeaderList headers;
    for (auto const& pair : value) {
        // Every entry must be an array of exactly two strings. Any malformed entry fails the whole
        // list with the same shape error.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return bad_shape();
        auto const& name = pair[0].get_ref<std::string const&>();
        auto const& text = pair[1].get_ref<std::string const&>();
        if (auto valid = validate_header(name, text); !valid)
            return std::unexpected(valid.error());
        headers.emplace_back(name, text);
    }
    return headers;
}

std::expected<CheckOptions, std::string> CheckOptions::from_args(json const& args, std::string_view command)
{
    CheckOptions options;
    if (!args.is_object())
        return std::unexpected(errors::invalid_args("options", command, invalid_type(args, "an argument record")));
    auto field = [&](char const* name) -> json const* {
        auto it = args.find(name);
        // A JSON null counts as an absent field.
        return it == args.end() || it->is_null() ? nullptr : &*it;
    };
    if (auto const* headers = field("headers")) {
        auto read = read_headers(*headers, command);
        if (!read)
            return std::unexpected(read.error());
        options.headers = std::move(*read);
    }
    if (auto const* timeout = field("timeout")) {
        // A negative integer is refused before the value is read as unsigned.
        if (!timeout->is_number_integer() || timeout->get<std::int64_t>() < 0)
            return std::unexpected(errors::invalid_args("timeout", command, invalid_type(*timeout, "a whole number of milliseconds")));
        options.timeout_ms = timeout->get<std::uint64_t>();
    }
    if (auto const* proxy = field("proxy")) {
        if (!proxy->is_string())
            return std::unexpected(errors::invalid_args("proxy", command, invalid_type(*proxy, "a URL string")));
        auto url = Url::parse(proxy->get<std::string>());
        // A bad proxy URL is returned with the parser's own text, without the invalid_args
        // wrapping.
        if (!url)
            return std::unexpected(url.error());
        options.proxy = std::move(*url);
    }
    if (auto const* target = field("target")) {
        if (!target->is_string())
            return std::unexpected(errors::invalid_args("target", command, invalid_type(*target, "a string")));
        options.target = target->get<std::string>();
    }
    if (auto const* downgrades = field("allowDowngrades")) {
        if (!downgrades->is_boolean())
            return std::unexpected(errors::invalid_args("allowDowngrades", command, invalid_type(*downgrades, "a boolean")));
        options.allow_downgrades = downgrades->get<bool>();
    }
    return options;
}

nlohmann::ordered_json started_event(std::optional<std::uint64_t> content_length)
{
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    // contentLength is null when the response gave no length.
    data["contentLength"] = content_length ? nlohmann::ordered_json(*content_length) : nlohmann::ordered_json(nullptr);
    return { { "event", "Started" }, { "data", std::move(data) } };
}

nlohmann::ordered_json progress_event(std::size_t chunk_length)
{
    return { { "event", "Progress" }, { "data", { { "chunkLength", chunk_length } } } };
}

nlohmann::ordered_json finished_event() { return { { "event", "Finished" } }; }

std::expected<std::optional<PendingUpdate>, std::string> Updater::check(
    CheckOptions const& options, std::filesystem::path const& bundle_path, std::optional<std::filesystem::path> executable) const
{
    // No endpoints at all is an error, not a reply of "no update".
    if (m_config.endpoints.empty())
        return std::unexpected(std::string(errors::kNoEndpoints));

    Platform platform = m_config.platform;
    // Only the target changes; the architecture and bundle type stay those of the configuration.
    if (options.target)
        platform.target = *options.target;

    // `kept` holds the caller's headers without the JSON Accept header, so that download can add
    // its own.
    RequestSettings kept { options.headers, options.timeout_ms, options.proxy ? std::optional(options.proxy->to_string()) : std::nullopt };
    HeaderList headers = with_accept(options.headers, "application/json");

    std::optional<ReleaseManifest> manifest;
    std::optional<std::string> last_error;
    // Endpoints are tried in order. A setup failure or an undecodable body ends the check at once.
    // A transport failure or an unreadable manifest records its text and moves on, and so does a
    // status outside 200–299, which records nothing. A 204 ends the check with no update.
    for (auto const& endpoint : m_config.endpoints) {
        auto url = expand_endpoint(endpoint, m_config.current_version, platform);
        if (!url)
            return std::unexpected(url.error());
        HttpRequest request { url->to_string(), headers, kept.timeout_ms, kept.proxy, true };

        long status = 0;
        std::string body;
        auto fetched = m_client.get(
            request,
            [&](HttpResponseHead const& head) {
                status = head.status;
                // `status` is kept for the checks after the call. The answer is false for 204 and
                // for statuses outside 200–299.
                return status >= 200 && status <= 299 && status != 204;
            },
            [&](std::span<std::uint8_t const> piece) {
                body.append(reinterpret_cast<char const*>(piece.data()), piece.size());
                return true;
            });
        if (!fetched) {
            if (fetched.error().kind == HttpFailure::Kind::Setup)
                return std::unexpected(fetched.error().message);
            if (fetched.error().kind == HttpFailure::Kind::Body)
                return std::unexpected(errors::for_url(errors::kDecodingBody, request.url));
            last_error = fetched.error().message;
            continue;
        }
        // A 204 means no update, even when later endpoints are configured.
        if (status == 204)
            return std::nullopt;
        if (status < 200 || status > 299)
            continue;

        auto parsed = parse_bounded_json(body);
        if (!parsed)
            return std::unexpected(errors::for_url(errors::kDecodingBody, request.url));
        auto read = ReleaseManifest::read(std::move(*parsed));
        if (!read) {
            last_error = read.error();
            continue;
        }
        manifest = std::move(*read);
        break;
    }
    // For example, two endpoints that both answer 404 leave `last_error` unset, so kNoReleaseJson
    // is reported.
    if (!manifest)
        return std::unexpected(last_error.value_or(std::string(errors::kNoReleaseJson)));

    // The archive is looked up before deciding, so a manifest that serves no platform of ours is
    // reported even when it would not be offered.
    auto archive = choose_archive(*manifest, platform, options.target);
    if (!archive)
        return std::unexpected(archive.error());
    if (!should_offer(m_config.current_version, manifest->version, options.allow_downgrades))
        return std::nullopt;

    return PendingUpdate {
        m_config.current_version,
        manifest->version,
        manifest->pub_date,
        manifest->notes,
        std::move(archive->url),
        std::move(archive->signature),
        std::move(manifest->raw),
        std::move(kept),
        bundle_path,
        std::move(executable),
    };
}

std::expected<std::vector<std::uint8_t>, std::string> Updater::download(
    PendingUpdate const& update, DownloadOverrides const& overrides, EventSink const& emit) const
{
    // Override headers replace the check's headers as a whole; they are not merged. The same holds
    // for the timeout, while the proxy is always the check's.
    HeaderList headers = with_accept(overrides.headers.value_or(update.request.headers), "application/octet-stream");
    auto timeout = overrides.timeout_ms ? overrides.timeout_ms : update.request.timeout_ms;
    HttpRequest request { update.download_url.to_string(), std::move(headers), timeout, update.request.proxy, false };

    std::vector<std::uint8_t> archive;
    std::optional<std::string> failure;
    std::optional<std::uint64_t> announced;
    // Set on the first body piece, so Started is emitted only once data arrives. An empty body
    // emits no Started and no Progress.
    bool started = false;
    auto fetched = m_client.get(
        request,
        [&](HttpResponseHead const& head) {
            if (head.status < 200 || head.status > 299) {
                failure = download_status_text(head.status);
                return false;
            }
            // The length may be absent. It is only announced and used to size the buffer.
            announced = head.content_length;
            return true;
        },
        [&](std::span<std::uint8_t const> piece) {
            // Nothing may throw back through the HTTP client.
            try {
                if (!started) {
                    started = true;
                    emit(started_event(announced));
                    // The reservation is capped at kMaxReservation. A failed reservation is
                    // ignored, because insert grows the buffer as the data comes.
                    try {
                        if (announced)
                            archive.reserve(static_cast<std::size_t>(std::min(*announced, kMaxReservation)));
                    } catch (std::bad_alloc const&) {
                    }
                }
                emit(progress_event(piece.size()));
                archive.insert(archive.end(), piece.begin(), piece.end());
            } catch (std::bad_alloc const&) {
                // The memory failure is recorded and false stops the transfer. The text names the
                // download URL.
                failure = errors::for_url(kOutOfMemory, request.url);
                return false;
            }
            return true;
        });
    // `failure` is checked first, so a refused status or a lack of memory is reported with its own
    // text rather than the client's message.
    if (failure)
        return std::unexpected(*failure);
    if (!fetched)
        return std::unexpected(fetched.error().message);
    // Finished is emitted before verification, so the page sees Finished even when the signature
    // check then fails.
    emit(finished_event());

    if (auto verified = verify_release(archive, m_config.pubkey, update.signature); !verified)
        return std::unexpected(verified.error());
    return archive;
}

std::expected<void, std::string> Updater::install(PendingUpdate const& update, std::span<std::uint8_t const> archive) const
{
    // Without an executable inside an application bundle, nothing may replace `bundle_path`.
    if (!update.executable)
        return std::unexpected(std::string(errors::kNoExtractPath));
    return install_bundle(archive, update.bundle_path, *update.executable, m_install);
}

}
