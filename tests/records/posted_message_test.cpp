/*
 * Checks the posted-message records, their attachments and mentions, and the channel type, by
 * reading JSON and comparing what is written back or the error text. The two large records have a
 * base list of members each, from which object() builds an input. A second list, made from the
 * base by written(), builds the expected output. A row therefore states just its overrides,
 * usually the same member on both sides. The smaller types spell out their rows in full.
 */
#include "records/posted_message.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/snapshot_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

using Members = std::vector<std::pair<std::string_view, std::string_view>>;
using Overrides = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// These are macros because adjacent string literals join at compile time, which lets an id sit in
// the middle of a raw string. They carry no quotes of their own, so each use has to supply them.
#define U1 "67e55044-10b1-426f-9247-bb680e5fe0c8"
#define U2 "6f9619ff-8b86-d011-b42d-00c04fc964ff"

// An object of `base` in its order, each override replacing a member's value
// (an empty one drops the member); overrides of other keys go at the end.
std::string object(const Members& base, Overrides overrides) {
  // Works on a copy, since the base lists are shared by the rows. The copy holds views and no
  // text, so keys and values must outlive the call, as string literals do.
  Members members = base;
  for (const auto& [key, value] : overrides) {
    bool found = false;
    // An override keeps the member's place in the order, which matters for expected texts because
    // they are compared as whole strings.
    for (auto& m : members)
      if (m.first == key) m.second = value, found = true;
    if (!found) members.emplace_back(key, value);
  }
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // An empty view means no member at all. An empty JSON string is a different thing: it is
    // passed as `""` with its quotes, two characters long, and so is written.
    if (value.empty()) continue;
    // The length is tested instead of the position, because the first members may have been
    // skipped. Until something follows the brace, `out` is one character long and no comma is due.
    if (out.size() > 1) out += ',';
    out += '"' + std::string(key) + "\":" + std::string(value);
  }
  return out + "}";
}

// Members stand in the order the writer puts them out, since this list also shapes the expected
// text. The two optional members are listed with empty values rather than left out: this keeps
// their place, so an override lands there and not at the end, and gives written() something to
// turn into null.
const Members posted_base = {
    {"parent", R"({"type":"channel","id":")" U1 R"("})"},
    {"message_id", "\"" U2 "\""},
    {"thread_id", ""},
    {"root_id", "\"" U1 "\""},
    {"sender", R"("tessil|ada@x.io")"},
    {"triggered_by", ""},
    {"content", R"("hi")"},
    {"mentions", "[]"},
    {"attachments", "[]"},
    {"created_at", R"("2024-05-01T12:00:00Z")"},
};
// The derived writer writes the optional members, absent from a base, as null.
Members written(Members m) {
  // Takes its list by value, so the base it is called with keeps its empty entries.
  for (auto& member : m)
    if (member.second.empty()) member.second = "null";
  return m;
}
// Must stay below posted_base: within one source file such constants are initialised in the order
// they are defined, and this one copies from the other.
const Members posted_written = written(posted_base);

std::string posted(Overrides o = {}) {
  return object(posted_base, o);
}
// An empty override here drops the member from the expected text instead of writing null, because
// the nulls were filled in before the overrides apply.
std::string posted_out(Overrides o = {}) {
  return object(posted_written, o);
}

TEST(MessagePostedMetadata, ReadsEveryFormOfItsMembers) {
  // Lengths in errors count the elements found. Too few names the struct and its full size, too
  // many says how many the sequence should hold: nine elements give `invalid length 9` and eleven
  // give `invalid length 11`. The duplicate `content` is spliced in after the opening brace with
  // replace(1, 0, ...), since object() would replace the member instead of repeating it. When
  // several members are missing, the first in the record's order is named, so dropping both
  // root_id and sender reports root_id. The attachment time 14:00 at +02:00 comes back as 12:00Z.
  const Case cases[] = {
      {posted(), posted_out()},
      {posted({{"thread_id", "null"}, {"triggered_by", "null"}}), posted_out()},
      {posted({{"parent", R"(["document","spec v2"])"}}),
       posted_out({{"parent", R"({"type":"document","id":"spec v2"})"}})},
      {posted({{"parent", R"({"id":")" U1 R"(","type":"call","x":1})"}}),
       posted_out({{"parent", R"({"type":"call","id":")" U1 R"("})"}})},
      {posted({{"parent", R"(["channel",")" U1 R"(",1])"}}),
       "error: invalid length 3, expected 2 elements in sequence"},
      {posted({{"parent", "null"}}),
       "error: invalid type: unit value, expected adjacently tagged enum MessageParent"},
      {posted({{"parent", R"("channel")"}}),
       R"(error: invalid type: string "channel", expected adjacently tagged enum MessageParent)"},
      {posted({{"parent", R"(["channel"])"}}),
       "error: invalid length 1, expected adjacently tagged enum MessageParent"},
      // Every form of identity; a user's address is kept in lower case.
      {posted({{"sender", R"("bot|)" U2 R"(")"}}), posted_out({{"sender", R"("bot|)" U2 R"(")"}})},
      {posted({{"sender", R"("guest|)" U1 R"(")"}}),
       posted_out({{"sender", R"("guest|)" U1 R"(")"}})},
      {posted({{"sender", R"("tessil|Ada@X.io")"}}), posted_out()},
      {posted({{"sender", R"("Tessil|ada@x.io")"}}), "error: error literal at: Tessil|ada@x.io"},
      {posted({{"sender", R"("bot|nope")"}}), "error: error literal at: bot|nope"},
      {posted({{"sender", "7"}}), "error: invalid type: integer `7`, expected a string"},
      // triggered_by stays text, whatever it holds.
      {posted({{"thread_id", "\"" U2 "\""}, {"triggered_by", R"("not an identity")"}}),
       posted_out({{"thread_id", "\"" U2 "\""}, {"triggered_by", R"("not an identity")"}})},
      {posted({{"thread_id", R"("t-1")"}}), "error: UUID parsing failed: *"},
      {posted({{"mentions", ""}}), "error: missing field `mentions`"},
      {posted({{"mentions", "null"}}), "error: invalid type: unit value, expected a sequence"},
      {posted({{"attachments", "null"}}), "error: invalid type: unit value, expected a sequence"},
      // Entity ids are free text; an empty content is a content.
      {posted({{"content", R"("")"},
               {"mentions", R"([{"entity_type":"task","entity_id":"T-7"},["person","u1"]])"},
               {"attachments",
                R"([{"attachment_id":")" U1 R"(","entity_type":"doc","entity_id":"d 1",)"
                R"("created_at":"2024-05-01T14:00:00+02:00"}])"}}),
       posted_out({{"content", R"("")"},
                   {"mentions", R"([{"entity_type":"task","entity_id":"T-7"},)"
                                R"({"entity_type":"person","entity_id":"u1"}])"},
                   {"attachments",
                    R"([{"attachment_id":")" U1 R"(","entity_type":"doc","entity_id":"d 1",)"
                    R"("created_at":"2024-05-01T12:00:00Z"}])"}})},
      {posted({{"mentions", R"([{"entity_type":"task"}])"}}), "error: missing field `entity_id`"},
      {posted({{"attachments", R"([[")" U1 R"(","doc","d"]])"}}),
       "error: invalid length 3, expected struct MessageEventAttachment with 4 elements"},
      // Unknown keys of any shape are skipped; a known one twice is not.
      {posted({{"channel_id", R"({"a":[1,null]})"}, {"Content", "1"}}), posted_out()},
      {posted({{"zz", R"("a")"}}).replace(1, 0, R"("content":"x",)"),
       "error: duplicate field `content`"},
      {"{}", "error: missing field `parent`"},
      {posted({{"root_id", ""}, {"sender", ""}}), "error: missing field `root_id`"},
      // The sequence form needs all ten elements.
      {R"([["channel",")" U1 R"("],")" U2 R"(",null,")" U1
       R"(","tessil|ada@x.io",null,"hi",[],[],"2024-05-01T12:00:00Z"])",
       posted_out()},
      {R"([["channel",")" U1 R"("],")" U2 R"(",null,")" U1
       R"(","tessil|ada@x.io",null,"hi",[],[]])",
       "error: invalid length 9, expected struct MessagePostedMetadata with 10 elements"},
      {R"([["channel",")" U1 R"("],")" U2 R"(",null,")" U1
       R"(","tessil|ada@x.io",null,"hi",[],[],"2024-05-01T12:00:00Z",0])",
       "error: invalid length 11, expected 10 elements in sequence"},
      // An optional member still needs its element: the array ends at 2,
      // not at the required member after it.
      {R"([["channel",")" U1 R"("],")" U2 R"("])",
       "error: invalid length 2, expected struct MessagePostedMetadata with 10 elements"},
      {"[]", "error: invalid length 0, expected struct MessagePostedMetadata with 10 elements"},
      {"null", "error: invalid type: unit value, expected struct MessagePostedMetadata"},
  };
  // With the derived writer the absent optional members appear as null, which is why the expected
  // texts start from posted_written.
  testing::check_cases(cases, read_message_posted_metadata,
                       testing::derived_write<MessagePostedMetadata>);
}

// Also ten members, but with a plain channel_id where the other record has a parent, a
// channel_type, and no root_id. The order again decides the expected text, and the empty entries
// hold the places of the optional members.
const Members channel_base = {
    {"channel_id", "\"" U1 "\""},
    {"message_id", "\"" U2 "\""},
    {"thread_id", ""},
    {"sender", R"("tessil|ada@x.io")"},
    {"triggered_by", ""},
    {"channel_type", R"("direct_message")"},
    {"content", R"("hi")"},
    {"mentions", "[]"},
    {"attachments", "[]"},
    {"created_at", R"("2024-05-01T12:00:00Z")"},
};
// Depends on channel_base being initialised first, so it has to follow it.
const Members channel_written = written(channel_base);

TEST(ChannelMessagePostedMetadata, ReadsItsOwnMembers) {
  // `in` and `out` give the two sides of a row. They need no capture, because both lists live at
  // namespace scope.
  auto in = [](Overrides o = {}) { return object(channel_base, o); };
  auto out = [](Overrides o = {}) { return object(channel_written, o); };
  // The object form `{"team":null}` is accepted for the channel type but written back as the plain
  // name. The attachment row lacks both entity_id and created_at, and the error names entity_id,
  // the earlier of the two.
  const Case cases[] = {
      {in(), out()},
      {in({{"channel_type", R"({"team":null})"}, {"thread_id", "\"" U1 "\""}}),
       out({{"channel_type", R"("team")"}, {"thread_id", "\"" U1 "\""}})},
      {in({{"channel_type", R"("Public")"}}),
       "error: unknown variant `Public`, expected one of `public`, `private`, `direct_message`, "
       "`team`"},
      {in({{"channel_type", ""}}), "error: missing field `channel_type`"},
      // A parent is no member here: skipped, and the channel is still missing.
      {in({{"channel_id", ""}, {"parent", R"({"type":"channel","id":")" U1 R"("})"}}),
       "error: missing field `channel_id`"},
      {in({{"attachments", R"([{"attachment_id":")" U1 R"(","entity_type":"doc"}])"}}),
       "error: missing field `entity_id`"},
      {R"([")" U1 R"(",")" U2 R"(",null,"tessil|ada@x.io",null,"direct_message","hi",[],[]])",
       "error: invalid length 9, expected struct ChannelMessagePostedMetadata with 10 elements"},
  };
  testing::check_cases(cases, read_channel_message_posted_metadata,
                       testing::derived_write<ChannelMessagePostedMetadata>);
}

// The attachment records differ only in the name their errors carry.
TEST(EventAttachments, NameTheirOwnType) {
  // The array form gives the attachment's id, entity type, entity id and time by position. Both
  // attachment types get this same input and must write the same object.
  const std::string full = R"([")" U1 R"(","doc","d","2024-05-01T12:00:00Z"])";
  const std::string written = R"({"attachment_id":")" U1 R"(","entity_type":"doc","entity_id":"d",)"
                              R"("created_at":"2024-05-01T12:00:00Z"})";
  const Case message_cases[] = {
      {full, written},
      {R"([")" U1 R"("])",
       "error: invalid length 1, expected struct MessageEventAttachment with 4 elements"},
      {"1", "error: invalid type: integer `1`, expected struct MessageEventAttachment"},
  };
  testing::check_cases(message_cases, read_message_event_attachment,
                       testing::derived_write<MessageEventAttachment>);
  const Case channel_cases[] = {
      {full, written},
      {R"([")" U1 R"("])",
       "error: invalid length 1, expected struct ChannelEventAttachment with 4 elements"},
      {"1", "error: invalid type: integer `1`, expected struct ChannelEventAttachment"},
  };
  testing::check_cases(channel_cases, read_channel_event_attachment,
                       testing::derived_write<ChannelEventAttachment>);
  // An empty entity id is accepted as a value, while an element that is not there is an error:
  // `["task",""]` reads and `["task"]` does not.
  const Case mention_cases[] = {
      {R"(["task",""])", R"({"entity_type":"task","entity_id":""})"},
      {R"(["task"])", "error: invalid length 1, expected struct SimpleMention with 2 elements"},
  };
  testing::check_cases(mention_cases, read_simple_mention, testing::derived_write<SimpleMention>);
}

// Gives check_cases a plain function that takes the value by const reference and returns nothing.
void write_type(json::Writer& w, const ChannelType& t) {
  write_channel_type(w, t);
}

TEST(ChannelType, ReadsANameOrAOneMemberObject) {
  // An object must have exactly one key, so none and two give the same error. Its value must be a
  // unit, which is null or an empty object: `{"team":{}}` reads as team, but `{"team":{"a":1}}`
  // fails. Names match by exact case in both forms. Unlike the records above, this type has no
  // array form, so `["team"]` is refused by its type before the name inside is looked at.
  const Case cases[] = {
      {R"("public")", R"("public")"},
      {R"("private")", R"("private")"},
      {R"("direct_message")", R"("direct_message")"},
      {R"("team")", R"("team")"},
      {R"({"team":null})", R"("team")"},
      {R"({"team":{}})", R"("team")"},
      {R"("Public")",
       "error: unknown variant `Public`, expected one of `public`, `private`, `direct_message`, "
       "`team`"},
      {R"({"Team":null})",
       "error: unknown variant `Team`, expected one of `public`, `private`, `direct_message`, "
       "`team`"},
      {"{}", "error: invalid value: map, expected map with a single key"},
      {R"({"team":null,"public":null})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"team":1})", "error: invalid type: integer `1`, expected unit"},
      {R"({"team":{"a":1}})", "error: invalid type: map, expected unit"},
      {"3", "error: invalid type: integer `3`, expected string or map"},
      {"null", "error: invalid type: unit value, expected string or map"},
      {R"(["team"])", "error: invalid type: sequence, expected string or map"},
  };
  testing::check_cases(cases, read_channel_type, write_type);
}

}  // namespace
}  // namespace tessild::records
