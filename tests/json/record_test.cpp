/*
 * Runs the record and union codecs through tables of JSON texts, each read in two ways: straight
 * from the text, and from a Value parsed beforehand. check fills in the UUID, reads the row both
 * ways, writes an accepted value back as JSON and compares the result, or the error, with the row.
 * The two ways must agree apart from positions unless the row says otherwise. The tests cover
 * records in object and array form, internally and adjacently tagged unions, enumerations, unions
 * flattened into a record, and a few helpers called directly.
 */
#include <gtest/gtest.h>

#include "json/fixtures.hpp"

namespace tessild::json {
namespace {

using namespace fixtures;

// Values are written back with this same spelling, so it has to stay in the lower-case, hyphenated
// form of 36 characters.
constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Puts the UUID in place of each @ID@. The loop ends because the UUID does not contain the
// placeholder. Columns in the tables count the replaced text, so each placeholder before an error
// adds 32 to what can be counted in the row: `{"id":"@ID@"}` is 13 characters here and 45 when
// read.
std::string with_id(std::string text) {
  for (auto at = text.find("@ID@"); at != std::string::npos; at = text.find("@ID@"))
    text.replace(at, 4, kId);
  return text;
}

// One row: the input, then what the direct reader gives (the written form,
// or "error: " and the error's display text), then what the buffered reader
// gives ("same" when it agrees with the direct one, positions aside).
struct Row {
  std::string text;
  std::string direct;
  // A row of two strings leaves this as it is, which makes agreement of both readers the normal
  // case.
  std::string buffered = "same";
};

template <class T>
std::string run_direct(const std::string& text) {
  // An accepted value is written again at once, so one row checks both reading and writing,
  // including defaults filled in and members left out.
  auto v = from_text<T>(text);
  return v ? to_text(*v) : "error: " + v.error().what();
}

template <class T>
std::string run_buffered(const std::string& text) {
  auto parsed = parse(text);
  // The prefix differs from that of the direct reader's errors, and no row expects it. A text that
  // is not well-formed JSON therefore cannot pass as agreement by accident.
  if (!parsed) return "parse error: " + parsed.error().what();
  // The Value is handed over to be taken apart and must not be used afterwards.
  auto v = read<T>(std::move(*parsed));
  return v ? to_text(*v) : "error: " + v.error().what();
}

std::string without_position(const std::string& s) {
  auto at = s.find(" at line ");
  return at == std::string::npos ? s : s.substr(0, at);
}

template <class T>
void check(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    std::string text = with_id(row.text);
    std::string direct = with_id(row.direct);
    // EXPECT rather than ASSERT, so one bad row does not hide the others; the text is printed to
    // tell which row failed.
    EXPECT_EQ(run_direct<T>(text), direct) << text;
    std::string buffered =
        row.buffered == "same" ? without_position(direct) : with_id(row.buffered);
    EXPECT_EQ(run_buffered<T>(text), buffered) << text << " (buffered)";
  }
}

// The written form of a Task given only id and title. labels, due and priority are written even
// when the input lacks them, while an absent note or tags is left out. The placeholder stays in
// until check replaces it.
const std::string kTask = R"({"id":"@ID@","labels":[],"title":"t","due":null,"priority":3})";

TEST(Record, ObjectForm) {
  // A missing member is told at the closing brace, a duplicate at the end of the second key and a
  // wrong scalar at its last character. A whole number that does not fit the width is an invalid
  // value, but a fraction is an invalid type. Text calls a null "null", buffered content calls it
  // "unit value", hence the third strings. Timestamps are written in UTC: 14:00 at +02:00 becomes
  // 12:00Z.
  check<Task>({
      {R"({"id":"@ID@","title":"t"})", kTask},
      // Any order, unknown keys of any shape (twice too), a key differing only in case.
      {R"({"Title":1,"x":{"a":[1,{}]},"title":"t","x":null,"y":-1.5,"id":"@ID@"})", kTask},
      {R"({"title":"t","note":"n","due":"2024-05-01T14:00:00+02:00","priority":255,"tags":["a"],"id":"@ID@"})",
       R"({"id":"@ID@","labels":[],"title":"t","note":"n","due":"2024-05-01T12:00:00Z","priority":255,"tags":["a"]})"},
      {R"({"id":"{@ID@}","title":"t","note":null})", kTask},
      // Duplicates fail even when equal, optional ones even as null twice.
      {R"({"id":"@ID@","title":"t","title":"t"})",
       "error: duplicate field `title` at line 1 column 64"},
      {R"({"id":"@ID@","title":"t","note":null,"note":null})",
       "error: duplicate field `note` at line 1 column 75"},
      // The first missing member in declaration order.
      {"{}", "error: missing field `id` at line 1 column 2"},
      {R"({"title":"t","labels":[]})", "error: missing field `id` at line 1 column 25"},
      {R"({"Id":"@ID@","title":"t"})", "error: missing field `id` at line 1 column 57"},
      {R"({"id":"@ID@"})", "error: missing field `title` at line 1 column 45"},
      // null: for a required string, for a defaulted list.
      {R"({"id":"@ID@","title":null})",
       "error: invalid type: null, expected a string at line 1 column 57",
       "error: invalid type: unit value, expected a string"},
      {R"({"id":"@ID@","title":"t","labels":null})",
       "error: invalid type: null, expected a sequence at line 1 column 70",
       "error: invalid type: unit value, expected a sequence"},
      // Integers by width; UUIDs and timestamps by their rules.
      {R"({"id":"@ID@","title":"t","priority":256})",
       "error: invalid value: integer `256`, expected u8 at line 1 column 71"},
      {R"({"id":"@ID@","title":"t","priority":-1})",
       "error: invalid value: integer `-1`, expected u8 at line 1 column 70"},
      {R"({"id":"@ID@","title":"t","priority":1.5})",
       "error: invalid type: floating point `1.5`, expected u8 at line 1 column 71"},
      {R"({"id":"URN:UUID:@ID@","title":"t"})",
       "error: UUID parsing failed: invalid character: expected `urn:uuid:` before the "
       "36-character form at line 1 column 53"},
      {R"({"id":5,"title":"t"})",
       "error: invalid type: integer `5`, expected a formatted UUID string at line 1 column 7"},
      {R"({"id":"@ID@","title":"t","due":"2024-05-01T12:00:00"})",
       "error: premature end of input at line 1 column 84"},
      {R"({"id":"@ID@","title":"t","due":1})",
       "error: invalid type: integer `1`, expected an RFC 3339 formatted date and time string "
       "at line 1 column 64"},
      {"5", "error: invalid type: integer `5`, expected struct Task at line 1 column 1"},
      {"null", "error: invalid type: null, expected struct Task at line 1 column 4",
       "error: invalid type: unit value, expected struct Task"},
  });
}

TEST(Record, ArrayForm) {
  // Elements are taken by position: id, labels, title, note, due, priority, tags. When the array
  // ends early, the length in the error is the index of the first member that could not be filled.
  // `["@ID@"]` gives 2, because labels at index 1 takes its default and title at index 2 has none.
  // With too many elements, the text reader stops at the first extra one without knowing how many
  // follow, while the buffered reader can count all 8.
  check<Task>({
      {R"(["@ID@",[],"t",null,null])", kTask},
      {R"(["@ID@",["l"],"t","n","2024-05-01T12:00:00.5Z",7,["x"]])",
       R"({"id":"@ID@","labels":["l"],"title":"t","note":"n","due":"2024-05-01T12:00:00.500Z","priority":7,"tags":["x"]})"},
      // The defaulted labels may not end the array: title has no default.
      {R"(["@ID@"])",
       "error: invalid length 2, expected struct Task with 7 elements at line 1 column 40"},
      // An optional member that is not defaulted needs its element.
      {R"(["@ID@",[],"t"])",
       "error: invalid length 3, expected struct Task with 7 elements at line 1 column 47"},
      {"[]", "error: invalid length 0, expected struct Task with 7 elements at line 1 column 2"},
      {R"(["@ID@",[],"t",null,null,1,[],"extra"])",
       "error: trailing characters at line 1 column 63",
       "error: invalid length 8, expected 7 elements in sequence"},
  });
  // Both members are needed here, so the length told for a short array is simply the number of
  // elements present.
  check<ProjectRef>({
      {R"(["@ID@"])",
       "error: invalid length 1, expected struct ProjectRef with 2 elements at line 1 column 40"},
      {R"(["@ID@","n",{}])", "error: trailing characters at line 1 column 45",
       "error: invalid length 3, expected 2 elements in sequence"},
  });
}

// A value with no default of its own: a record may still hold one, required
// or defaulted through its make function.
class Badge {
 public:
  // Declaring this constructor takes away the implicit default one, so a Badge cannot come into
  // being without a text.
  explicit Badge(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  bool operator==(const Badge&) const = default;

 private:
  std::string text_;
};

}  // namespace

// An explicit specialisation has to stand in a namespace that encloses the template, and the
// unnamed one does not. It is therefore closed before this and opened again after it. The
// specialisation must also come before the first use of the codec for Badge.
template <>
struct Codec<Badge> {
  // Serves the direct reader. The string codec does the work and its error is passed on unchanged,
  // so a wrong type is reported as for a plain string.
  static Read<Badge> read(Reader& r) {
    auto s = Codec<std::string>::read(r);
    if (!s) return failure(std::move(s.error()));
    return Badge(std::move(*s));
  }
  // The counterpart for buffered content; run_buffered ends up here and run_direct in the overload
  // above, so both are needed.
  static Read<Badge> read(Value&& v) {
    auto s = Codec<std::string>::read(std::move(v));
    if (!s) return failure(std::move(s.error()));
    return Badge(std::move(*s));
  }
  static void write(Writer& w, const Badge& b) { w.string(b.text()); }
};

namespace {

// Badge has no default constructor, so without the initialisers a Badged could not be
// default-constructed. The initial values do not show in the results below: a missing rank comes
// from no_rank and a missing badge is an error.
struct Badged {
  Badge badge = Badge("");
  Badge rank = Badge("");
};
Badge no_rank() {
  return Badge("none");
}
constexpr auto json_description(std::type_identity<Badged>) {
  // The order given here is also the order of the elements in array form, which is why `["b"]`
  // sets badge and leaves rank to no_rank.
  return record<Badged>("Badged", required("badge", &Badged::badge),
                        defaulted("rank", &Badged::rank, &no_rank));
}

// Whether `defaulted` is offered without a make function for member type T.
template <class T>
concept DefaultedWithoutMake = requires(T Badged::*m) {
  // The expression is only checked, not run. An error inside the body of `defaulted` would not
  // make this false, so the refusal has to be a constraint on the template itself.
  defaulted("x", m);
};
// The positive case shows that the concept can hold at all; otherwise the negative one below would
// prove nothing.
static_assert(DefaultedWithoutMake<std::string>);
// Such a member would be left to a make function that is not there.
static_assert(!DefaultedWithoutMake<Badge>);

TEST(Record, MembersOfATypeWithoutADefault) {
  // Both forms fall back on no_rank when rank is missing, whereas a missing badge is refused in
  // either.
  check<Badged>({
      {R"({"badge":"b"})", R"({"badge":"b","rank":"none"})"},
      {R"(["b"])", R"({"badge":"b","rank":"none"})"},
      {R"({"rank":"r","badge":"b"})", R"({"badge":"b","rank":"r"})"},
      {R"({"rank":"r"})", "error: missing field `badge` at line 1 column 12"},
      {"[]", "error: invalid length 0, expected struct Badged with 2 elements at line 1 column 2"},
  });
}

TEST(Union, InternallyTagged) {
  const std::string circle = R"({"kind":"circle","radius":5})";
  // The tag may stand anywhere in the object, so members before it are kept until the variant is
  // known. In array form the tag is the first element and lengths count only what follows it:
  // `["none",1]` has length 1 and `["circle",5,6]` length 2. Errors about the tag are placed at
  // the tag, but errors about the variant's content at the end of the object or array.
  check<Shape>({
      {R"({"kind":"circle","radius":5})", circle},
      {R"({"radius":5,"extra":[1],"kind":"circle"})", circle},
      {R"(["circle",5])", circle},
      {R"({"name":"n","kind":"project","id":"@ID@"})",
       R"({"kind":"project","id":"@ID@","name":"n"})"},
      // A unit variant ignores every other member, but no array element.
      {R"({"a":1,"b":[],"c":{},"d":null,"e":"x","f":2,"g":3,"h":4,"i":5,"j":6,"kind":"none"})",
       R"({"kind":"none"})"},
      {R"(["none"])", R"({"kind":"none"})"},
      {R"(["none",1])",
       "error: invalid length 1, expected 0 elements in sequence at line 1 column 10"},
      {R"({"radius":5})", "error: missing field `kind` at line 1 column 12"},
      {"[]", "error: missing field `kind` at line 1 column 2"},
      {R"({"kind":"circle","kind":"circle","radius":5})",
       "error: duplicate field `kind` at line 1 column 23"},
      {R"({"kind":"Circle"})",
       "error: unknown variant `Circle`, expected one of `circle`, `project`, `none` at line 1 "
       "column 16"},
      // Integer tags only from buffered content.
      {R"({"kind":0,"radius":5})",
       "error: invalid type: integer `0`, expected variant identifier at line 1 column 9",
       "" + circle},
      {R"({"radius":5,"kind":7})",
       "error: invalid type: integer `7`, expected variant identifier at line 1 column 20",
       "error: invalid value: integer `7`, expected variant index 0 <= i < 3"},
      {R"({"kind":-1})",
       "error: invalid type: integer `-1`, expected variant identifier at line 1 column 10"},
      {R"({"kind":null})",
       "error: invalid type: null, expected variant identifier at line 1 column 12",
       "error: invalid type: unit value, expected variant identifier"},
      // The variant's own texts.
      {R"({"kind":"circle"})", "error: missing field `radius` at line 1 column 17"},
      {R"(["circle"])",
       "error: invalid length 0, expected struct variant Shape::Circle with 1 element at line 1 "
       "column 10"},
      {R"(["circle",5,6])",
       "error: invalid length 2, expected 1 element in sequence at line 1 column 14"},
      {R"({"kind":"project","id":"@ID@"})", "error: missing field `name` at line 1 column 62"},
      {R"("circle")",
       "error: invalid type: string \"circle\", expected internally tagged enum Shape at line 1 "
       "column 8"},
  });
}

TEST(Union, FallbackGivesTheUnknownVariant) {
  // A tag that is not known gives the unknown variant instead of an error, and its other members
  // are dropped. The name is not kept: routine_v2 is written back as unknown. The fallback covers
  // strange tags only, so an object without any tag still fails.
  check<Origin>({
      {R"({"origin":"mentioned","by":"a"})", R"({"origin":"mentioned","by":"a"})"},
      {R"({"x":{"y":1},"origin":"routine_v2"})", R"({"origin":"unknown"})"},
      {R"({"origin":"unknown","by":"a"})", R"({"origin":"unknown"})"},
      {R"({"by":"a"})", "error: missing field `origin` at line 1 column 10"},
  });
}

TEST(Union, Enumeration) {
  // A value is either the bare name or an object with that name as its only key and null as
  // content; both are written back as the bare name. Buffered content also takes an empty object
  // in place of the null, which the text reader refuses.
  check<Color>({
      {R"("green")", R"("green")"},
      {R"({"blue":null})", R"("blue")"},
      {R"("Green")",
       "error: unknown variant `Green`, expected one of `red`, `green`, `blue` at line 1 column 7"},
      {R"({"blue":{}})", "error: invalid type: map, expected unit at line 1 column 8", R"("blue")"},
      {R"({"blue":1})", "error: invalid type: integer `1`, expected unit at line 1 column 9"},
      {"{}", "error: expected value at line 1 column 2",
       "error: invalid value: map, expected map with a single key"},
      {R"({"red":null,"blue":null})", "error: expected value at line 1 column 19",
       "error: invalid value: map, expected map with a single key"},
      {"1", "error: expected value at line 1 column 1",
       "error: invalid type: integer `1`, expected string or map"},
  });
}

TEST(Union, AdjacentlyTagged) {
  const std::string channel = R"({"type":"channel","id":"@ID@"})";
  // The tag decides how the content under id is read: a UUID for channel, a plain string for
  // document. When id comes first it is held back and checked as soon as the tag is known. That is
  // why `{"id":"nope","type":"channel"}` fails at column 29, the end of the tag, and not at the
  // id. Integer tags are refused in buffered content too, unlike in an internally tagged union.
  check<Parent>({
      {R"({"type":"channel","id":"@ID@"})", channel},
      {R"({"id":"@ID@","other":[1],"type":"channel"})", channel},
      {R"(["channel","@ID@"])", channel},
      {R"({"type":"document","id":"doc 1"})", R"({"type":"document","id":"doc 1"})"},
      {R"({"type":"document"})", "error: missing field `id` at line 1 column 19"},
      {R"({"id":"x"})", "error: missing field `type` at line 1 column 10"},
      {R"({"type":"channel","type":"channel","id":"@ID@"})",
       "error: duplicate field `type` at line 1 column 24"},
      {R"({"type":"channel","id":"@ID@","id":"@ID@"})",
       "error: duplicate field `id` at line 1 column 66"},
      {R"({"type":"channel","id":"nope"})",
       "error: UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, "
       "found 4 at line 1 column 29"},
      {R"({"id":"nope","type":"channel"})",
       "error: UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, "
       "found 4 at line 1 column 29"},
      {R"({"type":1,"id":"@ID@"})", "error: expected value at line 1 column 9",
       "error: invalid type: integer `1`, expected string or map"},
      {R"(["channel"])",
       "error: invalid length 1, expected adjacently tagged enum Parent at line 1 column 11"},
      {R"(["channel","@ID@",1])", "error: trailing characters at line 1 column 51",
       "error: invalid length 3, expected 2 elements in sequence"},
      {"5",
       "error: invalid type: integer `5`, expected adjacently tagged enum Parent at line 1 column "
       "1"},
  });
}

TEST(Record, NestedValuesAndPositions) {
  // Each member uses its own codec, so the forms can be mixed: shape comes as an array and is
  // written as an object. Repeated names inside data are no error; they collapse to the last value
  // in the first place, and `{"k":1,"j":2,"k":3}` becomes `{"k":3,"j":2}`. A data of null is left
  // out when written, and a missing origin becomes unknown, though an origin of null is refused.
  check<Envelope>({
      {R"({"event":"e","shape":["none"],"data":{"k":1,"j":2,"k":3},"color":"red"})",
       R"({"event":"e","shape":{"kind":"none"},"color":"red","data":{"k":3,"j":2},"origin":{"origin":"unknown"}})"},
      {R"({"event":"e","shape":{"kind":"none"},"data":null,"parent":["document","d"],"origin":{"origin":"mentioned","by":"x"}})",
       R"({"event":"e","shape":{"kind":"none"},"parent":{"type":"document","id":"d"},"origin":{"origin":"mentioned","by":"x"}})"},
      // An error inside buffered content takes the position where the
      // text reader stood: after the tagged object.
      {"{\"event\":\"e\",\n \"shape\":{\"kind\":\"circle\",\"radius\":\"big\"}}",
       "error: invalid type: string \"big\", expected u32 at line 2 column 41"},
      {R"({"event":"e","shape":{"kind":"none"},"origin":null})",
       "error: invalid type: null, expected internally tagged enum Origin at line 1 column 50",
       "error: invalid type: unit value, expected internally tagged enum Origin"},
  });
}

// Direct and buffered alike: the record's own keys are read where they
// stand, the rest goes to the flattened union once the object has ended,
// and the union's errors are told at the closing brace.
TEST(Flattened, InternallyTaggedUnion) {
  // Serves as the result too, since a Drawing without id and with no layers writes just the
  // members of its union.
  const std::string circle = R"({"kind":"circle","radius":5})";
  // The refused array is not entered, so its position is the start of the text, column 0. A string
  // is read first and the column is that of its closing quote.
  check<Drawing>({
      {R"({"kind":"circle","radius":5})", circle},
      {R"({"radius":5,"layers":["a"],"x":[1],"id":"@ID@","kind":"circle"})",
       R"({"id":"@ID@","layers":["a"],"kind":"circle","radius":5})"},
      {R"({"id":"@ID@","kind":"none","a":{}})", R"({"id":"@ID@","kind":"none"})"},
      // The union reads buffered content, so an integer tag counts.
      {R"({"kind":0,"radius":5})", circle},
      // A key the record takes never reaches the union.
      {R"({"id":"@ID@","kind":"project","name":"n"})",
       "error: missing field `id` at line 1 column 73"},
      // Duplicates reach the union as they stood.
      {R"({"kind":"circle","radius":5,"radius":5})",
       "error: duplicate field `radius` at line 1 column 39"},
      {R"({"kind":"circle","kind":"circle","radius":5})",
       "error: duplicate field `kind` at line 1 column 44"},
      {R"({"radius":5})", "error: missing field `kind` at line 1 column 12"},
      {"{\"kind\":\"circle\",\n \"radius\":\"big\"}",
       "error: invalid type: string \"big\", expected u32 at line 2 column 16"},
      // The record's own errors come first, where they stand in the text.
      {R"({"kind":"bogus","layers":null})",
       "error: invalid type: null, expected a sequence at line 1 column 29",
       "error: invalid type: unit value, expected a sequence"},
      {R"({"id":"@ID@","kind":"none","id":"@ID@"})",
       "error: duplicate field `id` at line 1 column 63"},
      // No array form.
      {R"(["circle",5])",
       "error: invalid type: sequence, expected struct Drawing at line 1 column 0"},
      {"[]", "error: invalid type: sequence, expected struct Drawing at line 1 column 0"},
      {R"("circle")",
       "error: invalid type: string \"circle\", expected struct Drawing at line 1 column 8"},
  });
}

TEST(Flattened, AdjacentlyTaggedUnion) {
  // The full written form, which must come back unchanged when read. correlation_id is written as
  // null even where the input has none, as the second row shows.
  const std::string shape =
      R"({"id":"@ID@","correlation_id":null,"version":1,"about":"shape","body":{"kind":"circle","radius":5}})";
  // A bad own member fails at once, at its value. Missing own members come next, then whatever is
  // wrong with about or body, and both of these are told at the closing brace. In
  // `{"about":"nope","id":"@ID@"}` the missing version therefore wins over the unknown variant. As
  // with Parent, an integer tag is refused although the union reads buffered content.
  check<Delivery>({
      {shape, shape},
      {R"({"body":{"radius":5,"x":1,"kind":"circle"},"y":{},"about":"shape","id":"@ID@","version":1})",
       shape},
      {R"({"id":"@ID@","correlation_id":"@ID@","version":255,"about":"origin","body":{"origin":"x"}})",
       R"({"id":"@ID@","correlation_id":"@ID@","version":255,"about":"origin","body":{"origin":"unknown"}})"},
      // The missing members are settled before the union is looked at.
      {R"({"version":1,"about":0})", "error: missing field `id` at line 1 column 23"},
      {R"({"about":"nope","id":"@ID@"})", "error: missing field `version` at line 1 column 60"},
      {R"({"id":"@ID@","version":1,"about":0,"body":{}})",
       "error: invalid type: integer `0`, expected string or map at line 1 column 77"},
      // Kept in document order: the first `about` is read first.
      {R"({"id":"@ID@","version":1,"about":"nope","about":"shape"})",
       "error: unknown variant `nope`, expected `shape` or `origin` at line 1 column 88"},
      {R"({"id":"@ID@","version":1,"about":"shape","about":"nope"})",
       "error: duplicate field `about` at line 1 column 88"},
      {R"({"id":"@ID@","version":1,"body":{},"body":{}})",
       "error: duplicate field `body` at line 1 column 77"},
      {R"({"id":"@ID@","version":1,"about":"shape"})",
       "error: missing field `body` at line 1 column 73"},
      {"{\"id\":\"@ID@\",\"version\":1,\"about\":\"origin\",\n\"body\":{\"origin\":\"mentioned\","
       "\"by\":1}}",
       "error: invalid type: integer `1`, expected a string at line 2 column 37"},
      // An own member is read straight from the text, before the union.
      {R"({"about":0,"id":"@ID@","version":256})",
       "error: invalid value: integer `256`, expected u8 at line 1 column 68"},
      {R"(["@ID@",null,1,"shape",["circle",5]])",
       "error: invalid type: sequence, expected struct Delivery at line 1 column 0"},
  });
}

TEST(Record, UnknownVariantListsNamesInOrder) {
  // The wording changes with the number of names: one stands alone, two are joined by "or", three
  // are listed after "one of". Each length needs its own check.
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_variant("x", one).message(), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two).message(), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", three).message(),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
}

TEST(Record, UnitVariantContent) {
  // Members of an object are ignored, whatever they are, but array elements are not: an empty
  // array passes and one with two elements reports its length. Content that is neither object nor
  // array is an invalid type.
  EXPECT_TRUE(read_unit_variant_content(parse(R"({"a":1})").value(), "ReplyTarget", "None"));
  EXPECT_TRUE(read_unit_variant_content(Value::array(), "ReplyTarget", "None"));
  EXPECT_EQ(
      read_unit_variant_content(Value::array({1, 2}), "ReplyTarget", "None").error().message(),
      "invalid length 2, expected 0 elements in sequence");
  EXPECT_EQ(read_unit_variant_content(Value("x"), "ReplyTarget", "None").error().message(),
            "invalid type: string \"x\", expected unit variant ReplyTarget::None");
}

TEST(Record, NextAdjacentElementsConsumesTwo) {
  // Without a reference, `auto` makes items an object of its own. That is needed because the
  // parsed Value is a temporary and is gone at the end of this statement.
  auto items = parse(with_id(R"([1,"channel","@ID@","tail"])")).value().as_array();
  // Reading starts in the middle of the array: the tag is at index 1 and its content at index 2,
  // so next has to end at 3. Index 0 is not touched.
  std::size_t next = 1;
  auto p = next_adjacent_elements<Parent>(items, next);
  ASSERT_TRUE(p) << p.error().what();
  EXPECT_EQ(next, 3u);
  // The channel alternative is the first of Parent, so index 0 must be the one that is held.
  EXPECT_EQ(std::get<0>(*p).to_string(), kId);
  // Only one element is left from here, yet the error is about the tag and not about the length:
  // the tag is judged before its content is asked for.
  next = 3;
  EXPECT_EQ(next_adjacent_elements<Parent>(items, next).error().message(),
            "unknown variant `tail`, expected `channel` or `document`");
}

}  // namespace
}  // namespace tessild::json
