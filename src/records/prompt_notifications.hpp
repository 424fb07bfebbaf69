// The notifications a prompt action may carry: a review decided or
// settled, an import planned or settled, an app connected, and whether the
// turn is the system's. Written only; the readers exist for the record tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "json/union.hpp"
#include "json/uuid.hpp"

namespace tessild::records {

// Order matters in this enum and the four after it, because their descriptions list texts without
// naming enumerators. A new value between Approved and Dismissed, with no text added at the second
// place, would shift Dismissed onto "partial".
enum class ReviewOutcome : std::uint8_t { Approved, Dismissed, Partial };
enum class ReviewChannel : std::uint8_t { Card, Chat, Inbox };
enum class ReviewItemStatus : std::uint8_t { Pending, Submitting, Completed, Dismissed, Unknown };
enum class ImportSource : std::uint8_t { Notion, Linear, Jira };
enum class ImportRunStatus : std::uint8_t { Completed, Failed, Cancelled };

constexpr auto json_description(std::type_identity<ReviewOutcome>) {
  return json::enumeration<ReviewOutcome>("ReviewOutcome", "approved", "dismissed", "partial");
}
constexpr auto json_description(std::type_identity<ReviewChannel>) {
  return json::enumeration<ReviewChannel>("ReviewChannel", "card", "chat", "inbox");
}
constexpr auto json_description(std::type_identity<ReviewItemStatus>) {
  return json::enumeration<ReviewItemStatus>("ReviewItemStatus", "pending", "submitting",
                                             "completed", "dismissed", "unknown");
}
constexpr auto json_description(std::type_identity<ImportSource>) {
  return json::enumeration<ImportSource>("ImportSource", "notion", "linear", "jira");
}
constexpr auto json_description(std::type_identity<ImportRunStatus>) {
  return json::enumeration<ImportRunStatus>("ImportRunStatus", "completed", "failed", "cancelled");
}

// One entry in the items of a ReviewDecision, with its own status beside the outcome of the whole
// review.
struct ReviewItem {
  json::Uuid id;
  ReviewItemStatus status = ReviewItemStatus::Pending;
  bool edited = false;
  // Left out of the JSON when unset, so a missing "error" key means that none was recorded.
  std::optional<std::string> error;

  // Compares member by member. A new member joins the comparison by itself, but reaches the JSON
  // only once it is added to the description as well.
  friend bool operator==(const ReviewItem&, const ReviewItem&) = default;
};

// Used both alone, for a review decided, and inside SettledPayload, for a review settled, so a
// change to its members alters both payloads. A default-constructed one already says approved
// through the card; whoever builds one must set the outcome and the channel.
struct ReviewDecision {
  ReviewOutcome outcome = ReviewOutcome::Approved;
  std::string by;
  ReviewChannel via = ReviewChannel::Card;
  std::vector<ReviewItem> items;

  friend bool operator==(const ReviewDecision&, const ReviewDecision&) = default;
};

// Shared by the failures and the hand_items of an ImportOutcome; the list an item stands in tells
// the two apart, as the item itself has no mark.
struct ImportItem {
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> reason;

  friend bool operator==(const ImportItem&, const ImportItem&) = default;
};

// The counts are independent: nothing here checks them against each other or adds them up.
struct ImportPlan {
  ImportSource source = ImportSource::Notion;
  std::uint32_t copy = 0;
  std::uint32_t task_lists = 0;
  std::uint32_t skipped = 0;
  std::uint32_t by_hand = 0;

  friend bool operator==(const ImportPlan&, const ImportPlan&) = default;
};

// The result of a run, whether it completed, failed or was cancelled. The counts are present in
// each case, so a run that failed early still reports its zeros.
struct ImportOutcome {
  ImportSource source = ImportSource::Notion;
  ImportRunStatus outcome = ImportRunStatus::Completed;
  std::optional<std::string> error;
  std::uint32_t imported = 0;
  std::uint32_t planned = 0;
  std::uint32_t documents = 0;
  std::uint32_t databases = 0;
  std::uint32_t database_rows = 0;
  std::uint32_t task_lists = 0;
  std::uint32_t task_rows = 0;
  std::uint32_t skipped = 0;
  std::uint32_t not_written = 0;
  std::uint32_t shared_with_team = 0;
  std::uint32_t already_in_tessil = 0;
  std::uint32_t waiting_on_teammates = 0;
  std::optional<json::Uuid> root_folder_id;
  // This list and the next are written even when empty, as [].
  std::vector<ImportItem> failures;
  std::vector<ImportItem> hand_items;

  friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

struct AppConnected {
  std::string app;
  friend bool operator==(const AppConnected&, const AppConnected&) = default;
};

// The payload of an import settled: {"import": ...}.
struct SettledImport {
  // The member is named outcome but its key is "import". Codec<SettledPayload> recognises an
  // import by that key, so the two must change together.
  ImportOutcome outcome;
  friend bool operator==(const SettledImport&, const SettledImport&) = default;
};

// A settled review or import; no tag of its own, the payload's shape tells.
struct SettledPayload : std::variant<ReviewDecision, SettledImport> {
  using variant::variant;
};

constexpr auto json_description(std::type_identity<ReviewItem>) {
  using I = ReviewItem;
  return json::record<I>("ReviewItem", json::required("id", &I::id),
                         json::required("status", &I::status), json::required("edited", &I::edited),
                         json::optional("error", &I::error).omit_when_none());
}
constexpr auto json_description(std::type_identity<ReviewDecision>) {
  using D = ReviewDecision;
  // All four members are required, so a review without items still writes "items" as an empty
  // list.
  return json::record<D>("ReviewDecision", json::required("outcome", &D::outcome),
                         json::required("by", &D::by), json::required("via", &D::via),
                         json::required("items", &D::items));
}
constexpr auto json_description(std::type_identity<ImportItem>) {
  using I = ImportItem;
  return json::record<I>("ImportItem", json::required("title", &I::title),
                         json::optional("url", &I::url).omit_when_none(),
                         json::optional("reason", &I::reason).omit_when_none());
}
constexpr auto json_description(std::type_identity<ImportPlan>) {
  using P = ImportPlan;
  return json::record<P>(
      "ImportPlan", json::required("source", &P::source), json::required("copy", &P::copy),
      json::required("taskLists", &P::task_lists), json::required("skipped", &P::skipped),
      json::required("byHand", &P::by_hand));
}
constexpr auto json_description(std::type_identity<ImportOutcome>) {
  using O = ImportOutcome;
  // Keys are given apart from the member names: database_rows is written as "databaseRows", and
  // renaming the member would leave the JSON unchanged. Only "error" and "rootFolderId" are
  // dropped when unset; zero counts are written.
  return json::record<O>(
      "ImportOutcome", json::required("source", &O::source), json::required("outcome", &O::outcome),
      json::optional("error", &O::error).omit_when_none(), json::required("imported", &O::imported),
      json::required("planned", &O::planned), json::required("documents", &O::documents),
      json::required("databases", &O::databases), json::required("databaseRows", &O::database_rows),
      json::required("taskLists", &O::task_lists), json::required("taskRows", &O::task_rows),
      json::required("skipped", &O::skipped), json::required("notWritten", &O::not_written),
      json::required("sharedWithTeam", &O::shared_with_team),
      json::required("alreadyInTessil", &O::already_in_tessil),
      json::required("waitingOnTeammates", &O::waiting_on_teammates),
      json::optional("rootFolderId", &O::root_folder_id).omit_when_none(),
      json::required("failures", &O::failures), json::required("handItems", &O::hand_items));
}
constexpr auto json_description(std::type_identity<AppConnected>) {
  return json::record<AppConnected>("AppConnected", json::required("app", &AppConnected::app));
}
constexpr auto json_description(std::type_identity<SettledImport>) {
  return json::record<SettledImport>("SettledImport",
                                     json::required("import", &SettledImport::outcome));
}

// The kind of a notification and its payload, beside the notification's
// own members as "kind" and "payload".
struct NotificationEvent : std::variant<ReviewDecision, SettledPayload, ImportPlan, AppConnected> {
  // Each enumerator equals the index() of its alternative: ImportPlanned is 2, and so is the
  // position of ImportPlan. Reorder both lists together, along with the texts in the description.
  // Inside this struct the name AppConnected means the enumerator and hides the record type.
  enum Kind : std::size_t { ReviewDecided, ReviewSettled, ImportPlanned, AppConnected };
  using variant::variant;
};

constexpr auto json_description(std::type_identity<NotificationEvent>) {
  // The text follows the position of the held alternative, not its content. A ReviewDecision held
  // directly has index 0 and becomes "review.decided"; the same decision wrapped in a
  // SettledPayload has index 1 and becomes "review.settled". A settled import is also sent as
  // "review.settled", with {"import": ...} as its payload.
  return json::adjacently_tagged<NotificationEvent>("NotificationEvent", "kind", "payload",
                                                    "review.decided", "review.settled",
                                                    "import.planned", "app.connected");
}

struct Notification {
  json::Uuid id;
  std::string subject_id;
  std::string created_at;  // as the service gave it
  NotificationEvent event;

  // The event compares by alternative first, so the same decision held as decided and as settled
  // is not equal.
  friend bool operator==(const Notification&, const Notification&) = default;
};

constexpr auto json_description(std::type_identity<Notification>) {
  using N = Notification;
  // Flattening puts the event's keys at this level, as in {"id": ..., "subjectId": ...,
  // "createdAt": ..., "kind": "app.connected", "payload": {"app": ...}}. No other member here may
  // therefore use "kind" or "payload" as its key.
  return json::record<N>("Notification", json::required("id", &N::id),
                         json::required("subjectId", &N::subject_id),
                         json::required("createdAt", &N::created_at), json::flattened(&N::event));
}

// The default value is a valid record and writes {"notifications": [], "systemTurn": false}.
struct PromptNotifications {
  std::vector<Notification> notifications;
  bool system_turn = false;

  friend bool operator==(const PromptNotifications&, const PromptNotifications&) = default;
};

constexpr auto json_description(std::type_identity<PromptNotifications>) {
  using P = PromptNotifications;
  // Neither key is dropped, so a reader of the JSON finds "systemTurn" even when it is false.
  return json::record<P>("PromptNotifications", json::required("notifications", &P::notifications),
                         json::required("systemTurn", &P::system_turn));
}

void write_prompt_notifications(json::Writer& w, const PromptNotifications& n);

}  // namespace tessild::records

namespace tessild::json {

// Written as the form holds it; read as a review decision unless the object
// holds "import".
template <>
struct Codec<records::SettledPayload> {
  // Buffers one value, then relies on the overload below for the choice of form. This
  // specialization must be visible before anything makes the compiler instantiate Codec for
  // SettledPayload.
  static Read<records::SettledPayload> read(Reader& r);
  // Consumes the value, whether or not the read succeeds.
  static Read<records::SettledPayload> read(Value&& v);
  static void write(Writer& w, const records::SettledPayload& p);
};

}  // namespace tessild::json
