// Opening the runtime link: one attempt to reach the runtime gateway over
// a WebSocket, authenticated with the harness token.
//
// The attempt logs nothing and leaves nothing behind when it fails; the
// caller bounds it with its own deadline, and dropping it half way closes
// whatever it had opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/async/clock.hpp"
#include "base/report.hpp"
#include "runtime/channel.hpp"

namespace tessild::runtime {

// The gateway's address under the API base URL: trailing "/" removed, the
// first "https://" anywhere in the text made "wss://", then the first
// "http://" made "ws://", and "/runtime/ws" appended.
std::string runtime_ws_url(std::string_view api_url);

struct Connected {
  RuntimeChannel channel;
};
// The gateway answered the upgrade with something other than 101.
struct UpgradeRejected {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
};
// The URL or the credential can never work; retrying is useless.
struct InvalidRequest {
  std::string reason;
};
struct Failed {
  std::string text;
};
// The caller's deadline passed first; link::connect never gives it.
struct TimedOut {};

struct ConnectOutcome : std::variant<Connected, UpgradeRejected, InvalidRequest, Failed, TimedOut> {
  using variant::variant;

  // An answer that will not change by asking again: an unusable request,
  // or a 4xx other than 408 and 429.
  bool is_refusal() const;
  // "UpgradeRejected: 401 Unauthorized", "InvalidRequest: <reason>",
  // "Failed: <text>", "TimedOut" (and "Connected"). Never holds the token
  // or the URL's user part.
  std::string describe() const;
};

inline constexpr std::string_view kNoHost = "the runtime URL has no host";
inline constexpr std::string_view kBadScheme = "the runtime URL's scheme is neither ws nor wss";
inline constexpr std::string_view kBadCredential =
    "the harness credential is not a valid header value";

enum class HostKind : std::uint8_t { Name, Ipv4, Ipv6, Other };

// Where one attempt goes, as read from the runtime URL.
struct LinkTarget {
  bool tls = false;  // wss
  HostKind host_kind = HostKind::Name;
  std::string host;  // to resolve and verify: decoded, no brackets
  std::uint16_t port = 0;
  std::string host_header;  // authority without the user part
  std::string target;       // path and query, "/" when the path is empty
};

// The port written in the URL, else 443 for wss and 80 for ws.
std::uint16_t link_port(std::optional<std::uint16_t> written, bool tls);

// Reads the URL and checks the token; nothing is sent before this passes.
// Gives InvalidRequest for a missing host, another scheme or a token that
// cannot be a header value, Failed for a URL that does not parse.
std::expected<LinkTarget, ConnectOutcome> prepare_link(std::string_view url,
                                                       std::string_view token);

// A name that may be checked against a certificate and sent as SNI:
// dot-separated labels of letters, digits, '-' and '_', none empty or over
// 63 bytes, at most 253 bytes in all, an optional final dot.
bool is_server_dns_name(std::string_view host);

// Why a name gave no addresses, in the resolver's words.
class ResolveError {
 public:
  explicit ResolveError(std::string message, std::error_code code = {})
      : message_(std::move(message)), code_(code) {}

  const std::string& what() const { return message_; }
  // The resolver's error, when it gave one.
  std::error_code code() const { return code_; }

  static constexpr std::string_view type_name = "tessild::runtime::ResolveError";
  Report report() const { return Report(message_, std::string(type_name)); }

 private:
  std::string message_;
  std::error_code code_;
};

// Test seams; neither configuration nor environment can set them.
struct LinkOptions {
  using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
  using Resolved = std::expected<Endpoints, ResolveError>;
  using Resolver =
      std::function<boost::asio::awaitable<Resolved>(std::string host, std::uint16_t port)>;

  // A PEM certificate trusted beside the built-in roots.
  std::optional<std::string> extra_root_pem;
  // Replaces the system's name resolution.
  Resolver resolve;
  // Sees the socket once it is connected and set up.
  std::function<void(boost::asio::ip::tcp::socket&)> observe_socket;
  // How long unacknowledged data may sit before the kernel drops the link.
  std::chrono::milliseconds tcp_user_timeout{30'000};
  // The keep-alive clock of the transport.
  async::ClockRef clock;
};

namespace link {

// One attempt: Connected with the running transport's channel, or why not.
// Runs on the caller's executor; the transport's tasks start on a strand of
// the io_context beneath it.
boost::asio::awaitable<ConnectOutcome> connect(std::string url, std::string token,
                                               LinkOptions options);

}  // namespace link

}  // namespace tessild::runtime
