/*
 * Checks how a message parent, a kind plus an id, is validated, read from JSON and written. The id
 * rule for documents is tested alone first, then through the factory and the readers; the other
 * kinds take a UUID. The check_rows tables run object and array forms through a buffered and a
 * direct reader, whose error texts differ in places. The closing tests cover reading from the
 * middle of a larger array, error positions and the writer.
 */
#include "records/message_parent.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "records/origin_support.hpp"

#include <gtest/gtest.h>

namespace tessild::records {
namespace {

struct IdCase {
  std::string id;
  bool ok;
};

class DocumentId : public testing::TestWithParam<IdCase> {};

TEST_P(DocumentId, AcceptsOnlyTrimmedTextWithoutControls) {
  const IdCase& c = GetParam();
  auto r = validate_message_parent_id(c.id);
  // PrintToString escapes the bytes, so a failing id with control characters or broken UTF-8 can
  // still be read in the log.
  EXPECT_EQ(r.has_value(), c.ok) << testing::PrintToString(c.id);
  if (r) {
    EXPECT_EQ(*r, c.id);
  } else {
    EXPECT_EQ(r.error().what(), "invalid message parent");
  }
}

// Three rules show here: no white space at either end, Unicode spaces included; no control
// character anywhere; and valid UTF-8. So U+00A0 is fine inside but not at an end, while U+0085 is
// a control and fails inside as well. Some literals are split before "doc" because a hex escape
// takes in every hex digit that follows, and the "d" would become part of it.
INSTANTIATE_TEST_SUITE_P(Table, DocumentId,
                         testing::Values(IdCase{"doc-1", true}, IdCase{"two words", true},
                                         IdCase{"a\xc2\xa0z", true},   // U+00A0 inside
                                         IdCase{"caf\xc3\xa9", true},  // non-ASCII letter
                                         IdCase{"", false}, IdCase{" doc", false},
                                         IdCase{"doc ", false},
                                         IdCase{"\xc2\xa0"
                                                "doc",
                                                false},
                                         IdCase{"doc\xc2\xa0", false},  // U+00A0 at the end
                                         IdCase{"a\xc2\x85z", false},   // U+0085 inside
                                         IdCase{"a\xc2\x9fz", false},   // U+009F
                                         IdCase{"a\x7fz", false},       // DEL
                                         IdCase{"a\tz", false},         // tab inside
                                         IdCase{"\xe3\x80\x80"
                                                "doc",
                                                false},                     // U+3000
                                         IdCase{"doc\xe2\x80\xa8", false},  // U+2028
                                         IdCase{"a\xe2\x80\x8bz", true},    // U+200B is no space
                                         IdCase{"a\xffz", false}));

TEST(MessageParent, DocumentFactoryChecksTheId) {
  EXPECT_FALSE(MessageParent::document(" x"));
  auto doc = MessageParent::document("spec v2");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->is_document());
  EXPECT_EQ(doc->document_id(), "spec v2");
}

}  // namespace
}  // namespace tessild::records

namespace tessild::records {
namespace {

using namespace testing_support;

// The order of the kinds here is also their index in the array form: channel 0, document 1, up to
// call 5.
const std::string all_kinds =
    "expected one of `channel`, `document`, `initiative`, `crm_company`, `crm_contact`, `call`";

TEST(MessageParent, ReadsBothMemberOrdersAndWritesTypeFirst) {
  // A row with two texts expects the same result from both readers. With three, the second is for
  // the buffered reader and the third for the direct one. $UU is another spelling of the UUID that
  // is written back as $U. When the id comes before the type it has to be held until the kind is
  // known: "x y" would do for a document but fails as a UUID once the type turns out to be
  // channel.
  check_rows<MessageParent>({
      {R"({"type":"channel","id":$UU})", R"({"type":"channel","id":$U})"},
      {R"({"id":$UU,"type":"channel"})", R"({"type":"channel","id":$U})"},
      {R"({"x":[1,{}],"id":"two words","y":null,"type":"document"})",
       R"({"type":"document","id":"two words"})"},
      {R"({"type":"crm_contact","id":$U,"note":"ignored"})", R"({"type":"crm_contact","id":$U})"},
      // A document id is checked only once the kind is known.
      {R"({"id":" x","type":"document"})", "error: invalid message parent"},
      {R"({"id":"x y","type":"channel"})", "error: UUID parsing failed: *"},
      {R"({"type":"document","id":""})", "error: invalid message parent"},
      {R"({"type":"document","id":7})", "error: invalid type: integer `7`, expected a string"},
      {R"({"type":"call","id":null})",
       "error: invalid type: unit value, expected a formatted UUID string",
       "error: invalid type: null, expected a formatted UUID string"},
  });
}

TEST(MessageParent, RefusesMissingAndDuplicateMembers) {
  // If both members are missing, the type is the one reported. A second id is refused even while
  // the type is still unknown and even if its value differs, as $U and $V do. In the last two rows
  // the bad kind or the bad UUID comes earlier in the text than the repeated id, so it is the
  // error that is returned.
  check_rows<MessageParent>({
      {R"({"type":"channel"})", "error: missing field `id`"},
      {R"({"id":$U})", "error: missing field `type`"},
      {R"({})", "error: missing field `type`"},
      {R"({"other":1})", "error: missing field `type`"},
      {R"({"type":"channel","id":$U,"id":$U})", "error: duplicate field `id`"},
      {R"({"id":$U,"x":1,"id":$V,"type":"channel"})", "error: duplicate field `id`"},
      {R"({"type":"channel","type":"channel","id":$U})", "error: duplicate field `type`"},
      {R"({"type":"channel","id":$U,"type":"call"})", "error: duplicate field `type`"},
      // Members are read in the order of the text: the first error met wins.
      {R"({"type":"bogus","id":$U,"id":$U})", "error: unknown variant `bogus`, " + all_kinds},
      {R"({"id":"x","type":"channel","id":$U})", "error: UUID parsing failed: *"},
  });
}

TEST(MessageParent, ReadsTheKindAsStringOrOneMemberMap) {
  // The kind may be a string or an object with one member holding null. The readers part on
  // {"call":{}}: the buffered one takes an empty object for the empty value, the direct one
  // refuses it. For an object with no member or two, and for a number, only the wording differs.
  check_rows<MessageParent>({
      {R"({"type":{"call":null},"id":$U})", R"({"type":"call","id":$U})"},
      {R"({"type":{"call":{}},"id":$U})", R"({"type":"call","id":$U})",
       "error: invalid type: map, expected unit"},
      {R"({"type":{"call":1},"id":$U})", "error: invalid type: integer `1`, expected unit"},
      {R"({"type":{"call":null,"channel":null},"id":$U})",
       "error: invalid value: map, expected map with a single key", "error: expected value"},
      {R"({"type":{},"id":$U})", "error: invalid value: map, expected map with a single key",
       "error: expected value"},
      {R"({"type":5,"id":$U})", "error: invalid type: integer `5`, expected string or map",
       "error: expected value"},
      {R"({"type":"Channel","id":$U})", "error: unknown variant `Channel`, " + all_kinds},
      {R"({"type":"crm-company","id":$U})", "error: unknown variant `crm-company`, " + all_kinds},
  });
}

TEST(MessageParent, ReadsTheSequenceForm) {
  const std::string adjacent = "expected adjacently tagged enum MessageParent";
  // The kind comes first and the id second. In buffered content a number can stand for the kind,
  // so 5 reads as call and 1 as document, while 6 is past the last index; the direct reader
  // refuses all three. The object form of the kind, allowed under "type", is not accepted here. A
  // third element gives a length error when buffered but trailing characters when read directly.
  check_rows<MessageParent>({
      {R"(["call",$UU])", R"({"type":"call","id":$U})"},
      {R"(["document","spec"])", R"({"type":"document","id":"spec"})"},
      // An index names the kind only in buffered content.
      {R"([5,$U])", R"({"type":"call","id":$U})",
       "error: invalid type: integer `5`, expected variant identifier"},
      {R"([1,"spec"])", R"({"type":"document","id":"spec"})",
       "error: invalid type: integer `1`, expected variant identifier"},
      {R"([6,$U])", "error: invalid value: integer `6`, expected variant index 0 <= i < 6",
       "error: invalid type: integer `6`, expected variant identifier"},
      {R"([true,$U])", "error: invalid type: boolean `true`, expected variant identifier"},
      {R"([{"call":null},$U])", "error: invalid type: map, expected variant identifier"},
      {R"(["Call",$U])", "error: unknown variant `Call`, " + all_kinds},
      {R"([])", "error: invalid length 0, " + adjacent},
      {R"(["call"])", "error: invalid length 1, " + adjacent},
      {R"(["call",$U,1])", "error: invalid length 3, expected 2 elements in sequence",
       "error: trailing characters"},
      {R"("channel")", "error: invalid type: string \"channel\", " + adjacent},
      {R"(null)", "error: invalid type: unit value, " + adjacent,
       "error: invalid type: null, " + adjacent},
  });
}

TEST(MessageParent, NextElementConsumesTwoElements) {
  auto parsed = json::parse(fill(R"([0,"call",$U,"rest"])"));
  ASSERT_TRUE(parsed);
  // The pair starts after the leading 0. Reading it moves the index by two, from 1 to 3, which
  // leaves it at "rest" for the caller to go on from.
  std::size_t next = 1;
  auto parent = next_message_parent_element(parsed->as_array(), next);
  ASSERT_TRUE(parent) << parent.error().what();
  EXPECT_EQ(parent->kind(), MessageParent::Kind::Call);
  EXPECT_EQ(parent->uuid().to_string(), kU);
  EXPECT_EQ(next, 3u);

  auto tail = json::parse(R"(["x","call"])");
  ASSERT_TRUE(tail);
  // Only "call" is left from index 1, and the error says length 1: it counts the elements
  // available to the pair, not those of the whole array, which has two.
  next = 1;
  auto short_of_id = next_message_parent_element(tail->as_array(), next);
  ASSERT_FALSE(short_of_id);
  EXPECT_EQ(short_of_id.error().message(),
            "invalid length 1, expected adjacently tagged enum MessageParent");
}

TEST(MessageParent, DirectErrorsCarryTheirPosition) {
  auto v = json::from_text<MessageParent>("{\"type\":\"document\",\n \"id\":\" x\"}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().what(), "invalid message parent at line 2 column 10");
}

TEST(MessageParent, WritesThroughItsWriter) {
  std::string out;
  json::Writer w(out);
  // Both ways of writing must give the UUID as $U although it was parsed from the other spelling.
  // The second check also shows that with_uuid takes the Document kind, in which case the UUID
  // text serves as the document id.
  write_message_parent(
      w, MessageParent::with_uuid(MessageParent::Kind::Initiative, *json::Uuid::parse(kUu)));
  EXPECT_EQ(out, fill(R"({"type":"initiative","id":$U})"));
  EXPECT_EQ(json::to_text(
                MessageParent::with_uuid(MessageParent::Kind::Document, *json::Uuid::parse(kUu))),
            fill(R"({"type":"document","id":$U})"));
}

}  // namespace
}  // namespace tessild::records
