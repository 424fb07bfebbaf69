// Pairing this machine with the service: start a pairing, claim it until
// the operator has approved it, and the web pages to approve and manage it.
// The schedule of claims and the expiry are the callers'. These calls never
// log, and no error text of theirs holds the device secret or the token.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "api/api_client.hpp"
#include "base/report.hpp"
#include "config/config.hpp"
#include "json/uuid.hpp"
#include "records/pairing.hpp"

namespace tessild::api {

inline constexpr std::string_view kUnclaimableMessage =
    "the pairing is no longer claimable (expired or already used)";

namespace pairing_poll {
// The operator has not approved yet.
struct Pending {
  bool operator==(const Pending&) const = default;
};
// Approved: the credentials to store. The rest of the harness record is dropped.
struct Claimed {
  config::HarnessCredentials credentials;
  bool operator==(const Claimed&) const = default;
};
// Expired or used already; the pairing is over.
struct Unclaimable {
  std::string message;
  bool operator==(const Unclaimable&) const = default;
};
}  // namespace pairing_poll

// The outcome of one claim.
struct PairingPoll
    : std::variant<pairing_poll::Pending, pairing_poll::Claimed, pairing_poll::Unclaimable> {
  using Pending = pairing_poll::Pending;
  using Claimed = pairing_poll::Claimed;
  using Unclaimable = pairing_poll::Unclaimable;
  using variant::variant;
};

// The longest pairing code taken: a code is typed or read out by a person,
// so a service's codes are a dozen characters or so; anything near this is
// no code.
inline constexpr std::size_t kMaxPairingCodeBytes = 64;

// Why a code the service sent is not one to show, copy or put in an
// address: empty, longer than kMaxPairingCodeBytes, not UTF-8, or holding
// a control character (C0, DEL, C1), which a later paste of the copy into
// a terminal would replay. Nothing for a sound code.
std::optional<std::string> pairing_code_fault(std::string_view code);

// POST /harness-pairings with this machine's name. Runs `hostname` twice
// (for the name, then for the description) before the request goes out.
// An answer whose code has a fault is refused as unreadable.
boost::asio::awaitable<Result<records::CreatedPairing>> start_pairing(const PairingClient& client);

// POST /harness-pairings/{id}/claim with the device secret.
boost::asio::awaitable<Result<PairingPoll>> poll_pairing(const PairingClient& client,
                                                         json::Uuid pairing_id,
                                                         const std::string& device_secret);

// What the `hostname` command prints, trimmed of Unicode white space;
// nothing when it cannot be run, fails or prints only white space.
boost::asio::awaitable<std::optional<std::string>> machine_hostname();
// "{host name} / {system}", "unknown-host" standing in for a missing name.
boost::asio::awaitable<std::string> machine_description();

// `web_url` without its trailing "/", then "/settings/harness".
std::string machine_settings_url(const config::Config& config);
// The settings page, then "?pair=" and the code exactly as the service
// gave it: it goes to the service's own page, where it cannot change the
// host or the path.
std::string pairing_approval_url(const config::Config& config, std::string_view code);

}  // namespace tessild::api
