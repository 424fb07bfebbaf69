// The bodies of the two agent-session calls: the session request with its
// thread, and the action posted to a session's control endpoint. Written
// only; the daemon fills a small part of them (a prompt action without
// notifications or attachments), the rest exists in the format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/request_id.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"
#include "records/message_parent.hpp"
#include "records/prompt_notifications.hpp"
#include "records/trigger_context.hpp"
#include "records/trigger_origin.hpp"

namespace tessild::records {

// One attachment of a prompt, used both by the request that creates a session and by the prompt
// action.
struct PromptAttachment {
  std::string uri;
  std::string name;
  std::optional<std::string> mime_type;
  std::optional<std::int64_t> size;

  friend bool operator==(const PromptAttachment&, const PromptAttachment&) = default;
};

// The std::type_identity parameter selects the overload by type without needing an object.
// Argument-dependent lookup finds it through the described type, so it has to stay in that type's
// namespace.
constexpr auto json_description(std::type_identity<PromptAttachment>) {
  using A = PromptAttachment;
  return json::record<A>("PromptAttachment", json::required("uri", &A::uri),
                         json::required("name", &A::name),
                         json::optional("mimeType", &A::mime_type).omit_when_none(),
                         json::optional("size", &A::size).omit_when_none());
}

// The thread a new session lives in.
struct SessionThreadRequest {
  // Described as required, so false is written out too.
  bool reuse_origin_message = false;
  std::optional<MessageParent> parent;
  std::optional<json::Uuid> channel_id;
  std::optional<json::Uuid> thread_id;
  // Not optional: the caller has to set it, as nothing here checks that it was filled in.
  json::Uuid message_id;
  std::string content;

  friend bool operator==(const SessionThreadRequest&, const SessionThreadRequest&) = default;
};

constexpr auto json_description(std::type_identity<SessionThreadRequest>) {
  using T = SessionThreadRequest;
  // No member is marked omit_when_none, so a thread without parent, channel or thread id still
  // writes all six members, three of them as null.
  return json::record<T>(
      "SessionThreadRequest", json::required("reuseOriginMessage", &T::reuse_origin_message),
      json::optional("parent", &T::parent), json::optional("channelId", &T::channel_id),
      json::optional("threadId", &T::thread_id), json::required("messageId", &T::message_id),
      json::required("content", &T::content));
}

// The body of POST /agent-sessions. Members without a value are written as
// null, but for those left out entirely (id, promptActionId, an empty
// promptAttachments, origin).
struct CreateAgentSessionRequest {
  std::optional<json::Uuid> id;
  std::optional<json::Uuid> bot_id;
  std::optional<std::string> workspace;
  std::optional<std::string> prompt;
  std::optional<json::Uuid> prompt_action_id;
  // An empty list and no list are the same here; the text cannot tell them apart.
  std::vector<PromptAttachment> prompt_attachments;
  std::optional<std::string> repo_url;
  std::optional<std::string> repo_branch;
  std::optional<std::string> owner;  // a principal's text
  std::optional<SessionThreadRequest> thread;
  std::optional<std::string> instructions;
  std::optional<std::string> model;
  std::optional<TriggerOrigin> origin;

  friend bool operator==(const CreateAgentSessionRequest&,
                         const CreateAgentSessionRequest&) = default;
};

constexpr auto json_description(std::type_identity<CreateAgentSessionRequest>) {
  using C = CreateAgentSessionRequest;
  // Whether a missing value becomes null or disappears is decided member by member through the
  // omit calls. A default-constructed request writes nine members, all null, and leaves out the
  // other four. Adding or removing an omit call therefore changes the format.
  return json::record<C>(
      "CreateAgentSessionRequest", json::optional("id", &C::id).omit_when_none(),
      json::optional("botId", &C::bot_id), json::optional("workspace", &C::workspace),
      json::optional("prompt", &C::prompt),
      json::optional("promptActionId", &C::prompt_action_id).omit_when_none(),
      json::defaulted("promptAttachments", &C::prompt_attachments).omit_when_empty(),
      json::optional("repoUrl", &C::repo_url), json::optional("repoBranch", &C::repo_branch),
      json::optional("owner", &C::owner), json::optional("thread", &C::thread),
      json::optional("instructions", &C::instructions), json::optional("model", &C::model),
      json::optional("origin", &C::origin).omit_when_none());
}

enum class ElicitationAction : std::uint8_t { Accept, Decline, Cancel };

constexpr auto json_description(std::type_identity<ElicitationAction>) {
  // The names are matched to the enumerators by position: Accept is 0 and takes "accept", Cancel
  // is 2 and takes "cancel". Reordering one list without the other would swap meanings with no
  // compile error.
  return json::enumeration<ElicitationAction>("ElicitationAction", "accept", "decline", "cancel");
}

// One answered field of an elicitation.
struct ElicitationValue
    : std::variant<std::string, bool, std::int64_t, double, std::vector<std::string>> {
  using variant::variant;
};

// A JSON-RPC id without the null form.
struct ElicitationRequestId : std::variant<std::int64_t, std::string> {
  using variant::variant;
};

}  // namespace tessild::records

namespace tessild::json {

// A double in its shortest round-trip form, null when not finite.
template <>
struct Codec<records::ElicitationValue> {
  static Read<records::ElicitationValue> read(Reader& r);
  // Accepts a string, a bool, an i64, a double, null or an array of strings. An object is refused,
  // so answers cannot nest. The value is consumed.
  static Read<records::ElicitationValue> read(Value&& v);
  static void write(Writer& w, const records::ElicitationValue& value);
};

template <>
struct Codec<records::ElicitationRequestId> {
  static Read<records::ElicitationRequestId> read(Reader& r);
  // Refuses null, unlike PermissionRequestIdCodec, though both share one reader in the source
  // file.
  static Read<records::ElicitationRequestId> read(Value&& v);
  static void write(Writer& w, const records::ElicitationRequestId& id);
};

// The request id of the runtime link's JSON-RPC messages: null, an i64 or
// a string.
struct PermissionRequestIdCodec {
  // Not a Codec specialisation, so it is not found by type: a member has to name it in its
  // description, as requestId of RespondToPermission does.
  static Read<json::RequestId> read(Reader& r);
  static Read<json::RequestId> read(Value&& v);
  static void write(Writer& w, const json::RequestId& id);
};

}  // namespace tessild::json

namespace tessild::records {

namespace permission_answer {
// Has no members and so no description; the "kind" tag alone carries it.
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Selected {
  std::string option_id;
  friend bool operator==(const Selected&, const Selected&) = default;
};
constexpr auto json_description(std::type_identity<Selected>) {
  return json::struct_variant<Selected>("PermissionAnswer::Selected",
                                        json::required("optionId", &Selected::option_id));
}
}  // namespace permission_answer

// Cancelled comes first, so a default-constructed answer is a cancellation and grants nothing by
// accident.
struct PermissionAnswer : std::variant<permission_answer::Cancelled, permission_answer::Selected> {
  using Cancelled = permission_answer::Cancelled;
  using Selected = permission_answer::Selected;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<PermissionAnswer>) {
  // Tags follow the order of the variant's alternatives. Selected with option_id "x" becomes an
  // object with "kind":"selected" and "optionId":"x".
  return json::internally_tagged<PermissionAnswer>("PermissionAnswer", "kind", "cancelled",
                                                   "selected");
}

namespace session_action {
struct Prompt {
  std::string prompt;
  // Left out when there is no value, not written as null; an empty attachments list is left out as
  // well.
  std::optional<PromptNotifications> notifications;
  std::vector<PromptAttachment> attachments;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};
struct SetModel {
  std::string model;
  friend bool operator==(const SetModel&, const SetModel&) = default;
};
struct SetConfigOption {
  std::string config_id;
  std::string value;  // always a JSON string
  friend bool operator==(const SetConfigOption&, const SetConfigOption&) = default;
};
// Carries no data: the "type" tag says it all, as for Stop.
struct Compact {
  friend bool operator==(const Compact&, const Compact&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
// Has no json_description, unlike the other alternatives with members. The Codec specialisation
// further down takes its place, because a description alone cannot make content depend on action.
struct RespondElicitation {
  // Default construction holds the first alternative, the integer 0, which is written like a real
  // id; set it before sending.
  ElicitationRequestId request_id;
  // Starts as Accept, so a decline or a cancel has to be set explicitly.
  ElicitationAction action = ElicitationAction::Accept;
  // Keys in byte order. Only an accepted elicitation writes it.
  std::optional<std::map<std::string, ElicitationValue>> content;
  // Compares the held content even when the action keeps it from being written, so two unequal
  // declines can produce the same text.
  friend bool operator==(const RespondElicitation&, const RespondElicitation&) = default;
};
struct RespondToPermission {
  // May hold null, an i64 or a string, and goes back in the same form.
  json::RequestId request_id;
  PermissionAnswer answer;
  friend bool operator==(const RespondToPermission&, const RespondToPermission&) = default;
};

constexpr auto json_description(std::type_identity<Prompt>) {
  return json::struct_variant<Prompt>(
      "SessionAction::Prompt", json::required("prompt", &Prompt::prompt),
      json::optional("notifications", &Prompt::notifications).omit_when_none(),
      json::defaulted("attachments", &Prompt::attachments).omit_when_empty());
}
constexpr auto json_description(std::type_identity<SetModel>) {
  return json::struct_variant<SetModel>("SessionAction::SetModel",
                                        json::required("model", &SetModel::model));
}
constexpr auto json_description(std::type_identity<SetConfigOption>) {
  return json::struct_variant<SetConfigOption>(
      "SessionAction::SetConfigOption", json::required("configId", &SetConfigOption::config_id),
      json::required("value", &SetConfigOption::value));
}
constexpr auto json_description(std::type_identity<RespondToPermission>) {
  using R = RespondToPermission;
  // The codec is named here so that requestId follows the rules of PermissionRequestIdCodec, null
  // included.
  return json::struct_variant<R>(
      "SessionAction::RespondToPermission",
      json::required<json::PermissionRequestIdCodec>("requestId", &R::request_id),
      json::required("answer", &R::answer));
}
}  // namespace session_action

// Tagged by "type"; its members stand in the action request's own object.
struct SessionAction
    : std::variant<session_action::Prompt, session_action::SetModel,
                   session_action::SetConfigOption, session_action::Compact, session_action::Stop,
                   session_action::RespondElicitation, session_action::RespondToPermission> {
  using Prompt = session_action::Prompt;
  using SetModel = session_action::SetModel;
  using SetConfigOption = session_action::SetConfigOption;
  using Compact = session_action::Compact;
  using Stop = session_action::Stop;
  using RespondElicitation = session_action::RespondElicitation;
  using RespondToPermission = session_action::RespondToPermission;
  using variant::variant;
};

constexpr auto json_description(std::type_identity<SessionAction>) {
  // Seven tags for seven alternatives, matched by position. A new alternative needs its tag at the
  // same place in this list, or the later actions are sent under the wrong names.
  return json::internally_tagged<SessionAction>("SessionAction", "type", "prompt", "setModel",
                                                "setConfigOption", "compact", "stop",
                                                "respondElicitation", "respondToPermission");
}

// The body of POST /agent-sessions/{id}/control.
struct SessionActionRequest {
  std::optional<json::Uuid> action_id;
  std::optional<TriggerContext> context;
  // Default construction gives a Prompt with empty text, the first alternative.
  SessionAction action;

  friend bool operator==(const SessionActionRequest&, const SessionActionRequest&) = default;
};

constexpr auto json_description(std::type_identity<SessionActionRequest>) {
  using A = SessionActionRequest;
  // Flattening puts the action's tag and members beside actionId and context, so no action may
  // have a member with either name. SetModel with model "m" and no id or context gives an object
  // with just "type":"setModel" and "model":"m".
  return json::record<A>(
      "SessionActionRequest", json::optional("actionId", &A::action_id).omit_when_none(),
      json::optional("context", &A::context).omit_when_none(), json::flattened(&A::action));
}

// Compact JSON, members in the order above.
std::string write_create_agent_session_request(const CreateAgentSessionRequest& request);
std::string write_session_action_request(const SessionActionRequest& request);

}  // namespace tessild::records

namespace tessild::json {

// Read by its description; written with `content` only when accepted.
template <>
struct Codec<records::session_action::RespondElicitation> {
  using R = records::session_action::RespondElicitation;
  // Function bodies in a class are compiled once the class is complete, which lets this one name
  // ContentCodec before its declaration.
  static constexpr auto description() {
    return json::struct_variant<R>(
        "SessionAction::RespondElicitation", json::required("requestId", &R::request_id),
        json::required("action", &R::action),
        json::optional<ContentCodec>("content", &R::content).omit_when_none());
  }
  struct ContentCodec {
    using Map = std::map<std::string, records::ElicitationValue>;
    static Read<Map> read(Reader& r);
    static Read<Map> read(Value&& v);
    static void write(Writer& w, const Map& m);
  };
  // Reading does not look at the action: content sent with a decline is kept in the record and
  // dropped only on writing.
  static Read<R> read(Reader& r) { return detail::read_record(description(), r); }
  static Read<R> read(Value&& v) { return detail::read_record(description(), std::move(v)); }
  // Writes members without braces, so the caller must have an object open. This lets them stand
  // beside a tag or other members in a shared object.
  static void write_members(Writer& w, const R& r);
  // For an answer standing alone: adds the braces around the same members, so the rule about
  // content holds here too.
  static void write(Writer& w, const R& r) {
    w.begin_object();
    write_members(w, r);
    w.end_object();
  }
};

}  // namespace tessild::json
