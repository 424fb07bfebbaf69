// Calls held on the service: at their start, and once they have ended with
// their summary and transcript.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "json/uuid.hpp"
#include "records/person.hpp"

namespace tessild::records {

// A call at its start. `started_by` is held here alone: CallSnapshot has no such member, so it
// cannot be recovered from the record of the ended call.
struct CallStartedSnapshot {
  json::Uuid id;
  std::optional<std::string> title;
  // Independent of `channel_name`: the description ties neither to the other, so test each before
  // use.
  std::optional<json::Uuid> channel_id;
  std::optional<std::string> channel_name;
  json::Timestamp started_at;
  ContextPerson started_by;
  std::vector<ContextPerson> participants;

  // Compares member by member, so the same participants in another order make two snapshots
  // unequal.
  friend bool operator==(const CallStartedSnapshot&, const CallStartedSnapshot&) = default;
};

// One entry of CallSnapshot::transcript. All three members are required, so a line without its
// time is refused.
struct TranscriptLine {
  std::string speaker;  // a plain name, not a person record
  std::string text;
  json::Timestamp at;

  friend bool operator==(const TranscriptLine&, const TranscriptLine&) = default;
};

struct CallSnapshot {
  json::Uuid id;
  std::optional<std::string> title;
  std::optional<json::Uuid> channel_id;
  std::optional<std::string> channel_name;
  json::Timestamp started_at;
  // The description sets no order between this and `started_at`; code that relies on a later end
  // has to check it.
  json::Timestamp ended_at;
  std::vector<ContextPerson> participants;
  std::optional<std::string> summary;
  // An absent transcript reads as an empty one, and an empty one is left out on writing;
  // `transcript_omitted` is a separate statement and is not derived from it.
  std::vector<TranscriptLine> transcript;
  // Carried as given; not checked against `transcript`.
  bool transcript_omitted = false;

  friend bool operator==(const CallSnapshot&, const CallSnapshot&) = default;
};

// Both call records start with the same five members (`participants` is
// required in both, unlike a task's assignees).
constexpr auto json_description(std::type_identity<CallStartedSnapshot>) {
  using C = CallStartedSnapshot;
  // The sequence form needs all seven elements: the three optional members stand before required
  // ones, so none of them can be left off the end.
  return json::record<C>("CallStartedSnapshot", json::required("id", &C::id),
                         json::defaulted("title", &C::title).omit_when_none(),
                         json::defaulted("channel_id", &C::channel_id).omit_when_none(),
                         json::defaulted("channel_name", &C::channel_name).omit_when_none(),
                         json::required("started_at", &C::started_at),
                         json::required("started_by", &C::started_by),
                         json::required("participants", &C::participants));
}

constexpr auto json_description(std::type_identity<TranscriptLine>) {
  using L = TranscriptLine;
  return json::record<L>("TranscriptLine", json::required("speaker", &L::speaker),
                         json::required("text", &L::text), json::required("at", &L::at));
}

constexpr auto json_description(std::type_identity<CallSnapshot>) {
  using C = CallSnapshot;
  // Ends with a required member, so the sequence form needs all ten elements although four of them
  // default. The `false` set in the struct serves only values built in code: a payload without
  // `transcript_omitted` is refused, even when it has no transcript.
  return json::record<C>("CallSnapshot", json::required("id", &C::id),
                         json::defaulted("title", &C::title).omit_when_none(),
                         json::defaulted("channel_id", &C::channel_id).omit_when_none(),
                         json::defaulted("channel_name", &C::channel_name).omit_when_none(),
                         json::required("started_at", &C::started_at),
                         json::required("ended_at", &C::ended_at),
                         json::required("participants", &C::participants),
                         json::defaulted("summary", &C::summary).omit_when_none(),
                         json::defaulted("transcript", &C::transcript).omit_when_empty(),
                         json::required("transcript_omitted", &C::transcript_omitted));
}

json::Read<CallStartedSnapshot> read_call_started_snapshot(json::Value&& v);
// A title, channel id or channel name that is none leaves no member in the object.
void write_call_started_snapshot(json::Writer& w, const CallStartedSnapshot& c);
json::Read<CallSnapshot> read_call_snapshot(json::Value&& v);
void write_call_snapshot(json::Writer& w, const CallSnapshot& c);
json::Read<TranscriptLine> read_transcript_line(json::Value&& v);
void write_transcript_line(json::Writer& w, const TranscriptLine& l);

}  // namespace tessild::records
