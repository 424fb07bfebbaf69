// The service's record of this machine as a harness (GET /harnesses/me, and
// inside a claimed pairing), and the event-stream scope that follows from
// it. Not the configuration's harness section (config::Harness), which
// says how to start the local agent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"

namespace tessild::records {

namespace harness_owner {
struct User {
  std::string user_id;  // as the service spells it; not parsed as an identity
  friend bool operator==(const User&, const User&) = default;
};
constexpr auto json_description(std::type_identity<User>) {
  return json::struct_variant<User>("HarnessOwner::User",
                                    json::required("user_id", &User::user_id));
}
}  // namespace harness_owner

// Tagged by "type"; the service knows one kind of owner.
struct HarnessOwner : std::variant<harness_owner::User> {
  using User = harness_owner::User;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<HarnessOwner>) {
  return json::internally_tagged<HarnessOwner>("HarnessOwner", "type", "user");
}

enum class HarnessAccess : std::uint8_t { Owner, User, Read, None };

constexpr auto json_description(std::type_identity<HarnessAccess>) {
  return json::enumeration<HarnessAccess>("HarnessAccess", "owner", "user", "read", "none");
}

struct Harness {
  bool allow_permission_bypass = false;
  json::Uuid id;
  std::string kind;
  std::string name;
  HarnessOwner owner;
  HarnessAccess access = HarnessAccess::None;
  std::vector<json::Uuid> shared_team_ids;  // order and repeats as received
  std::string created_by;
  json::Timestamp created_at;
  json::Timestamp updated_at;
  bool connected = false;
  std::optional<json::Timestamp> last_connected_at;

  friend bool operator==(const Harness&, const Harness&) = default;
};

namespace harness_detail {
// Not the enumeration's first value, so the default is named.
inline HarnessAccess no_access() {
  return HarnessAccess::None;
}
}  // namespace harness_detail

constexpr auto json_description(std::type_identity<Harness>) {
  using H = Harness;
  return json::record<H>(
      "Harness", json::defaulted("allow_permission_bypass", &H::allow_permission_bypass),
      json::required("id", &H::id), json::required("kind", &H::kind),
      json::required("name", &H::name), json::required("owner", &H::owner),
      json::defaulted("access", &H::access, &harness_detail::no_access),
      json::defaulted("shared_team_ids", &H::shared_team_ids),
      json::required("created_by", &H::created_by), json::required("created_at", &H::created_at),
      json::required("updated_at", &H::updated_at), json::required("connected", &H::connected),
      // Optional without a default: the array form still needs its element.
      json::optional("last_connected_at", &H::last_connected_at));
}

// The whole JSON text is one Harness; only white space may follow it.
json::Read<Harness> read_harness(std::string_view text);

// The member a key of the record names, 0 to 11 in the order above; nothing
// for every other key, which is skipped.
std::optional<std::size_t> match_harness_field(std::string_view key);
// The access level an access text names, letter case included.
std::optional<HarnessAccess> match_harness_access(std::string_view text);

// The owner scope of the event stream.
enum class HarnessScope : std::uint8_t { User, Team };

// A harness shared with any team is a team harness.
HarnessScope harness_scope(const Harness& harness);
// "user" or "team".
std::string_view write_harness_scope(HarnessScope scope);

}  // namespace tessild::records
