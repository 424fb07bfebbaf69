// Where releases come from: the program's GitHub repository, or a mirror
// the operator names (an http or https base address, a "file://" address or
// a local directory). The latest release's record, the choice of this
// build's archive, and one routine that reads any location of a source into
// memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/clock.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "http/client.hpp"
#include "json/error.hpp"
#include "json/record.hpp"

namespace tessild::update {

struct ReleaseSource {
  struct GitHub {
    bool operator==(const GitHub&) const = default;
  };
  struct Mirror {
    std::string location;  // never ends in "/"
    bool operator==(const Mirror&) const = default;
  };
  std::variant<GitHub, Mirror> value;

  bool operator==(const ReleaseSource&) const = default;
};

// How release and staging log fields quote a text: a double-quoted literal,
// backslash, quote and every control character escaped (NUL as \0), bytes
// that are no UTF-8 shown as U+FFFD.
inline constexpr text::Quoting kDebugQuoting{.nul_as_zero = true,
                                             .invalid = text::Quoting::Invalid::Replaced};

// "GitHub", or Mirror("…") with the location quoted and any password in
// it shown as "***": for log fields.
std::string debug_text(const ReleaseSource& source);

// The value of TESSILD_UPDATE_SOURCE as a mirror location: white space
// trimmed, then every "/" at the end removed. Nothing for an absent or
// blank value; a value of slashes alone gives "".
std::optional<std::string> normalize_update_source(std::optional<std::string_view> value);

// The source a normalised value names: a mirror, else GitHub.
ReleaseSource release_source_from(std::optional<std::string> location);

// The build's GitHub API address and release repository ("owner/name").
std::string_view release_api_url();
std::string_view release_repository();

// Every request of self-update, connecting, redirects and body included.
inline constexpr std::chrono::seconds kReleaseRequestTimeLimit{300};
inline constexpr int kReleaseRedirectLimit = 10;

// The most that is read of each kind of file.
inline constexpr std::size_t kReleaseDocumentMaxBytes = 16u << 20;
inline constexpr std::size_t kChecksumMaxBytes = 1u << 20;
inline constexpr std::size_t kArchiveMaxBytes = 512u << 20;

struct ReleaseClientOptions {
  std::optional<std::string> roots_pem;  // trust only these roots; for tests
  std::optional<std::string> api_url;    // release_api_url() when unset; for tests
};

// The source and the HTTP client of every request of self-update, built
// once and shared read-only.
struct ReleaseClient {
  ReleaseSource source;
  http::Client http;
  std::string api_url;  // without a trailing "/"
};

// A client that follows up to 10 redirects in a row (never from https to
// http, and without credentials to another host), names itself
// "tessild/<version>" and gives every request 300 s, on `clock`.
std::expected<ReleaseClient, http::Error> build_release_client(ReleaseSource source,
                                                               async::Clock& clock,
                                                               ReleaseClientOptions options = {});

struct ReleaseAsset {
  std::string name;
  std::string browser_download_url;
};

struct Release {
  std::string tag_name;
  std::vector<ReleaseAsset> assets;  // absent: none
};

constexpr auto json_description(std::type_identity<ReleaseAsset>) {
  return json::record<ReleaseAsset>(
      "ReleaseAsset", json::required("name", &ReleaseAsset::name),
      json::required("browser_download_url", &ReleaseAsset::browser_download_url));
}
constexpr auto json_description(std::type_identity<Release>) {
  return json::record<Release>("Release", json::required("tag_name", &Release::tag_name),
                               json::defaulted("assets", &Release::assets));
}

// A whole JSON text as a Release; other members are ignored, one bad asset
// spoils the whole record.
json::Read<Release> read_release(std::string_view text);

struct SelectedAsset {
  std::string name;  // tessild-<tag>-<system>-<processor>.zip
  std::string archive_url;
  std::string checksum_url;

  bool operator==(const SelectedAsset&) const = default;
};

// This build's archive name for a tag exactly as published.
std::string release_archive_name(std::string_view tag);

// GitHub: the first assets named as the archive and as its ".sha256"
// companion, both needed. A mirror: both files under its location, always.
std::optional<SelectedAsset> select_release_asset(const Release& release,
                                                  const ReleaseSource& source);

// Why a source could not be read. Its text is the carried error's; callers
// add their own sentence.
class ReleaseSourceError {
 public:
  enum class Kind : std::uint8_t {
    Http,      // a request failed, or its answer was an error or, for GitHub, no release
    File,      // a local file could not be read
    Manifest,  // a mirror's latest.json is not a release
  };

  static ReleaseSourceError http(std::string message);
  static ReleaseSourceError file(std::string message, std::error_code code = {});
  static ReleaseSourceError manifest(const json::Error& error);

  Kind kind() const { return kind_; }
  const std::string& what() const { return message_; }
  // The operating system's error of a File error, when there was one.
  std::error_code code() const { return code_; }
  // Http("…"), File("…") or Manifest("…"): for log fields.
  std::string debug_text() const;

  static constexpr std::string_view type_name = "tessild::update::ReleaseSourceError";
  Report report() const { return Report(message_, std::string(type_name)); }

 private:
  ReleaseSourceError(Kind kind, std::string message, std::error_code code)
      : kind_(kind), message_(std::move(message)), code_(code) {}

  Kind kind_;
  std::string message_;
  std::error_code code_;
};

template <class T>
using SourceResult = std::expected<T, ReleaseSourceError>;

// The latest release: GitHub's latest-release document, or a mirror's
// latest.json.
boost::asio::awaitable<SourceResult<Release>> fetch_latest_release(const ReleaseClient& client);

// The bytes at a location of the source, at most max_bytes of them.
// "http://" and "https://" (exactly so) are fetched; anything else is a
// local path ("file://" taken off once), read on a worker thread. With the
// GitHub source, whose locations come from a fetched document, only
// "https://" is read.
boost::asio::awaitable<SourceResult<std::string>> read_source_bytes(const ReleaseClient& client,
                                                                    std::string_view location,
                                                                    std::size_t max_bytes);

// A regular file read whole, refusing anything larger than max_bytes and
// anything that is not a regular file (a FIFO would block the reader).
SourceResult<std::string> read_local_file(const std::string& path, std::size_t max_bytes);

// Runs a local read on a worker thread; a worker that throws gives the File
// error "background task failed".
boost::asio::awaitable<SourceResult<std::string>> read_on_worker(
    std::function<SourceResult<std::string>()> read);

}  // namespace tessild::update
