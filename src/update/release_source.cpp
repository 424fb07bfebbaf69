#include "update/release_source.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "base/async/blocking.hpp"
#include "base/text.hpp"
#include "http/status.hpp"
#include "http/url.hpp"
#include "json/codec.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/os_error.hpp"
#include "platform/path_lookup.hpp"
#include "platform/self_exe.hpp"
#include "update/release_version.hpp"

namespace tessild::update {
namespace {

namespace asio = boost::asio;

// "scheme://user:password@host/…" with "***" for the user information.
std::string hide_user_info(std::string_view location) {
  auto scheme_end = location.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::string(location);
  for (char c : location.substr(0, scheme_end)) {
    bool scheme_char = text::is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
    if (!scheme_char) return std::string(location);
  }
  const std::size_t start = scheme_end + 3;
  std::string_view authority = location.substr(start);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(location);
  return fmt::format("{}***{}", location.substr(0, start), location.substr(start + at));
}

std::string_view kind_name(ReleaseSourceError::Kind kind) {
  switch (kind) {
    case ReleaseSourceError::Kind::Http:
      return "Http";
    case ReleaseSourceError::Kind::File:
      return "File";
    case ReleaseSourceError::Kind::Manifest:
      return "Manifest";
  }
  return "Http";
}

std::unexpected<ReleaseSourceError> http_failure(std::string message) {
  return std::unexpected(ReleaseSourceError::http(std::move(message)));
}

std::unexpected<ReleaseSourceError> file_failure(std::string_view path, std::error_code code) {
  return std::unexpected(ReleaseSourceError::file(
      fmt::format("could not read {}: {}", http::display_url(path), platform::os_error_text(code)),
      code));
}

std::unexpected<ReleaseSourceError> file_too_large(std::size_t max_bytes) {
  return std::unexpected(ReleaseSourceError::file(
      fmt::format("the file is larger than {}", http::size_text(max_bytes)),
      std::make_error_code(std::errc::file_too_large)));
}

// The length an answer declares for its body as sent, when it is plain.
std::optional<std::size_t> declared_length(const http::Headers& headers) {
  auto length = headers.get("content-length");
  if (!length || headers.contains("content-encoding")) return std::nullopt;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
  if (ec != std::errc() || end != length->data() + length->size()) return std::nullopt;
  return n;
}

// Response::read_all, with room for a declared length made at once: an
// archive then takes its own size in memory, not up to twice that while the
// text grows.
asio::awaitable<http::HttpResult<std::string>> read_body(http::Response& response,
                                                         std::size_t max_bytes) {
  auto length = declared_length(response.headers());
  if (!length || *length > max_bytes) co_return co_await response.read_all(max_bytes);
  std::string body;
  body.reserve(*length);
  platform::prefer_huge_pages(body.data(), body.capacity());
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return std::unexpected(chunk.error());
    if (!*chunk) co_return std::move(body);
    if ((*chunk)->size() > max_bytes - body.size())
      co_return std::unexpected(
          http::Error(http::Error::Kind::TooLarge,
                      fmt::format("the answer is larger than {}", http::size_text(max_bytes))));
    body += **chunk;
  }
}

// One GET with the release client's time limit; an error status fails.
asio::awaitable<SourceResult<std::string>> fetch_bytes(const ReleaseClient& client,
                                                       http::Request request,
                                                       std::size_t max_bytes) {
  request.time_limit = kReleaseRequestTimeLimit;
  auto response = co_await client.http.send(std::move(request));
  if (!response) co_return http_failure(response.error().what());
  const int status = response->status();
  if (status >= 400 && status <= 599)
    co_return http_failure(fmt::format("{} from {}", http::status_text(status), response->url()));
  auto body = co_await read_body(*response, max_bytes);
  if (!body) co_return http_failure(body.error().what());
  co_return std::move(*body);
}

}  // namespace

std::string debug_text(const ReleaseSource& source) {
  if (auto* mirror = std::get_if<ReleaseSource::Mirror>(&source.value))
    return fmt::format("Mirror({})", text::quoted(hide_user_info(mirror->location), kDebugQuoting));
  return "GitHub";
}

std::optional<std::string> normalize_update_source(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view text = text::trim(*value);
  if (text.empty()) return std::nullopt;
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

ReleaseSource release_source_from(std::optional<std::string> location) {
  if (!location) return {ReleaseSource::GitHub{}};
  return {ReleaseSource::Mirror{std::move(*location)}};
}

std::string_view release_api_url() {
  return TESSILD_RELEASE_API_URL;
}

std::string_view release_repository() {
  return TESSILD_RELEASE_REPOSITORY;
}

std::expected<ReleaseClient, http::Error> build_release_client(ReleaseSource source,
                                                               async::Clock& clock,
                                                               ReleaseClientOptions options) {
  http::ClientOptions http_options{.clock = clock};
  http_options.roots_pem = std::move(options.roots_pem);
  http_options.redirects = http::RedirectPolicy{kReleaseRedirectLimit};
  http_options.user_agent = fmt::format("tessild/{}", kCurrentVersion);
  return ReleaseClient{
      std::move(source), http::Client(std::move(http_options)),
      http::trim_base_url(options.api_url.value_or(std::string(release_api_url())))};
}

json::Read<Release> read_release(std::string_view text) {
  return json::from_text<Release>(text);
}

std::string release_archive_name(std::string_view tag) {
  return fmt::format("tessild-{}-{}-{}.{}", tag, platform::kOsName, platform::kProcessorName,
                     platform::kArchiveExtension);
}

std::optional<SelectedAsset> select_release_asset(const Release& release,
                                                  const ReleaseSource& source) {
  SelectedAsset selected;
  selected.name = release_archive_name(release.tag_name);
  const std::string checksum_name = selected.name + ".sha256";
  if (auto* mirror = std::get_if<ReleaseSource::Mirror>(&source.value)) {
    selected.archive_url = mirror->location + "/" + selected.name;
    selected.checksum_url = mirror->location + "/" + checksum_name;
    return selected;
  }
  auto url_of = [&](const std::string& name) -> const std::string* {
    auto it = std::find_if(release.assets.begin(), release.assets.end(),
                           [&](const ReleaseAsset& a) { return a.name == name; });
    return it == release.assets.end() ? nullptr : &it->browser_download_url;
  };
  const std::string* archive = url_of(selected.name);
  const std::string* checksum = url_of(checksum_name);
  if (!archive || !checksum) return std::nullopt;
  selected.archive_url = *archive;
  selected.checksum_url = *checksum;
  return selected;
}

ReleaseSourceError ReleaseSourceError::http(std::string message) {
  return {Kind::Http, std::move(message), {}};
}

ReleaseSourceError ReleaseSourceError::file(std::string message, std::error_code code) {
  return {Kind::File, std::move(message), code};
}

ReleaseSourceError ReleaseSourceError::manifest(const json::Error& error) {
  return {Kind::Manifest, error.what(), {}};
}

std::string ReleaseSourceError::debug_text() const {
  return fmt::format("{}({})", kind_name(kind_), text::quoted(message_, kDebugQuoting));
}

asio::awaitable<SourceResult<Release>> fetch_latest_release(const ReleaseClient& client) {
  if (auto* mirror = std::get_if<ReleaseSource::Mirror>(&client.source.value)) {
    auto bytes = co_await read_source_bytes(client, mirror->location + "/latest.json",
                                            kReleaseDocumentMaxBytes);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    auto release = read_release(*bytes);
    if (!release) co_return std::unexpected(ReleaseSourceError::manifest(release.error()));
    co_return std::move(*release);
  }
  std::string url =
      fmt::format("{}/repos/{}/releases/latest", client.api_url, release_repository());
  auto request = http::Request::get(url);
  request.headers.add("accept", "application/vnd.github+json");
  auto bytes = co_await fetch_bytes(client, std::move(request), kReleaseDocumentMaxBytes);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  auto release = read_release(*bytes);
  if (!release)
    co_return http_failure(fmt::format("the answer from {} is not a release: {}",
                                       http::display_url(url), release.error().what()));
  co_return std::move(*release);
}

asio::awaitable<SourceResult<std::string>> read_source_bytes(const ReleaseClient& client,
                                                             std::string_view location,
                                                             std::size_t max_bytes) {
  const bool https = location.starts_with("https://");
  // GitHub's locations all come from a fetched document, which must not
  // be able to make the program read a local file or leave TLS.
  if (std::holds_alternative<ReleaseSource::GitHub>(client.source.value) && !https)
    co_return http_failure(fmt::format("refusing a release location that is not https: {}",
                                       http::display_url(location)));
  if (https || location.starts_with("http://"))
    co_return co_await fetch_bytes(client, http::Request::get(std::string(location)), max_bytes);

  std::string_view path = location;
  if (path.starts_with("file://")) path.remove_prefix(7);
  // Named before the co_await: GCC 12 destroys a braced temporary of a
  // co_await expression twice, and a lambda is one.
  std::function<SourceResult<std::string>()> read = [file = std::string(path), max_bytes] {
    return read_local_file(file, max_bytes);
  };
  co_return co_await read_on_worker(std::move(read));
}

SourceResult<std::string> read_local_file(const std::string& path, std::size_t max_bytes) {
  auto bytes = platform::read_regular_file(path, max_bytes);
  if (bytes) return std::move(*bytes);
  if (bytes.error() == std::errc::file_too_large) return file_too_large(max_bytes);
  if (bytes.error() == platform::not_a_regular_file_error())
    return std::unexpected(ReleaseSourceError::file(
        fmt::format("could not read {}: it is not a regular file", http::display_url(path)),
        bytes.error()));
  return file_failure(path, bytes.error());
}

asio::awaitable<SourceResult<std::string>> read_on_worker(
    std::function<SourceResult<std::string>()> read) {
  auto result = co_await async::run_blocking(std::move(read));
  if (!result) co_return std::unexpected(ReleaseSourceError::file("background task failed"));
  co_return std::move(*result);
}

}  // namespace tessild::update
