/*
 * Checks that a TOML document can be edited without disturbing the rest of its text. A case parses
 * a text, applies set, remove or remove_table, and compares render() with the exact bytes
 * expected, so comments, spacing, line ends and a leading byte-order mark all count. The result is
 * then read with toml++, an independent parser, which catches output that looks right but defines
 * a table twice. Other tests cover the unedited round trip, the position of a syntax error and the
 * spelling of values.
 */
#include "config/toml_document.hpp"

#include <gtest/gtest.h>

#include "config/toml_corpus.hpp"

namespace tessild::config {
namespace {

// For inputs that are meant to be valid. ASSERT macros need a function returning void, so this one
// records the failure and goes on with an empty document.
TomlDocument parse(std::string_view text) {
  auto doc = TomlDocument::parse(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().positioned(text));
  return doc ? std::move(*doc) : TomlDocument();
}

// With no edit made, render() must give back the input exactly, the empty text included.
TEST(TomlDocument, RendersTheCorpusBackByteForByte) {
  for (const char* text : test::toml_corpus) {
    auto doc = TomlDocument::parse(text);
    ASSERT_TRUE(doc) << text << "\n" << doc.error().positioned(text);
    EXPECT_EQ(doc->render(), text);
  }
}

TEST(TomlDocument, InvalidTomlIsRefusedWithItsPosition) {
  auto doc = TomlDocument::parse("[harness]\ncommand = \"x\"\ncommand = \"y\"\n");
  ASSERT_FALSE(doc);
  // Lines count from 1, and the second `command` is on the third.
  EXPECT_EQ(doc.error().line, 3u);
}

struct EditCase {
  const char* name;
  std::string before;
  // Runs on the parsed document; its Status tells whether the edit was refused, not whether the
  // text changed.
  std::function<Status(TomlDocument&)> edit;
  std::string after;
  // A table toml++ must still read in the result.
  const char* kept_table = nullptr;
  // The sentence of the refusal, for an edit that must be refused.
  const char* refusal = nullptr;
};

class TomlEdit : public ::testing::TestWithParam<EditCase> {};

// The text is compared after refusals too: a refused edit must leave the document as it was.
// Success does not imply a change either, as setting a key where `a` is a plain value or an array
// of tables succeeds and alters nothing.
TEST_P(TomlEdit, ChangesOnlyWhatItTouches) {
  const EditCase& c = GetParam();
  TomlDocument doc = parse(c.before);
  const Status done = c.edit(doc);
  // A refusal has to come with its exact sentence; without one expected, any error fails the case.
  if (c.refusal) {
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().sentence(), c.refusal);
  } else {
    EXPECT_TRUE(done) << done.error().sentence();
  }
  const std::string text = doc.render();
  EXPECT_EQ(text, c.after);
  toml::table read;
  // toml::parse throws on invalid TOML, so this line alone proves the edited text is still a valid
  // file.
  ASSERT_NO_THROW(read = toml::parse(text)) << text;
  // Matters where an edit takes a table's last key, or rewrites the first line behind a byte-order
  // mark: the table must still be there under its own name.
  if (c.kept_table) {
    EXPECT_TRUE(read[c.kept_table].is_table()) << text;
  }
}

auto set(const char* table, const char* key, const char* text) {
  return [=](TomlDocument& d) { return d.set(table, key, TomlValue::string(text)); };
}
// Removing the last key must not remove the table. `[a]` keeps its header, a lone `trovik.model =
// "m"` turns into `trovik = {}`, and a lone `[trovik.sub]` turns into `[trovik]`. Removing from an
// absent table does not create it.
auto remove(const char* table, const char* key) {
  return [=](TomlDocument& d) { return d.remove(table, key); };
}
// Takes away every form of the table: its header with the lines under it, its sub-tables, dotted
// keys and an inline value. A comment among its keys goes too, while one directly above the next
// header stays.
auto remove_table(const char* table) {
  return [=](TomlDocument& d) { return d.remove_table(table); };
}

// Kept as a separate string because a hex escape takes in all hex digits that follow: written in
// one literal, the `c` of `credentials` would become part of the last byte.
const std::string kMarkBytes = "\xEF\xBB\xBF";

// New lines follow the document: in `[a]\r\nx = 1\r\n` the added key also ends in `\r\n`, and it
// goes right after the last key, ahead of a blank line or comment that leads to the next table.
// Names with invalid UTF-8 are refused, not repaired: a repaired "\xFF" would equal a key spelled
// U+FFFD, and remove_table would delete that one. In `escapes_cannot_add_keys` quotes and newlines
// are escaped, so the value stays one string and no `[b]` appears.
INSTANTIATE_TEST_SUITE_P(
    Table, TomlEdit,
    ::testing::Values(
        EditCase{"replace_keeps_comment_and_trailer", "[a]\n# the key\nk = 'old'  # note\nz = 1\n",
                 set("a", "k", "new"), "[a]\n# the key\nk = \"new\"  # note\nz = 1\n"},
        EditCase{"new_key_after_last_key", "[a]\nx = 1\n\n# next\n[b]\ny = 2\n", set("a", "k", "v"),
                 "[a]\nx = 1\nk = \"v\"\n\n# next\n[b]\ny = 2\n"},
        EditCase{"new_key_in_empty_table", "[a]\n\n[b]\n", set("a", "k", "v"),
                 "[a]\nk = \"v\"\n\n[b]\n"},
        EditCase{"missing_table_appended", "[a]\nx = 1\n", set("b", "k", "v"),
                 "[a]\nx = 1\n\n[b]\nk = \"v\"\n"},
        EditCase{"missing_table_without_final_newline", "x = 1", set("b", "k", "v"),
                 "x = 1\n\n[b]\nk = \"v\"\n"},
        EditCase{"missing_table_in_empty_document", "", set("b", "k", "v"), "[b]\nk = \"v\"\n"},
        EditCase{"crlf_document_gets_crlf", "[a]\r\nx = 1\r\n", set("a", "k", "v"),
                 "[a]\r\nx = 1\r\nk = \"v\"\r\n"},
        EditCase{"inline_replace", "a = { k = 1, x = 2 }\n", set("a", "k", "v"),
                 "a = { k = \"v\", x = 2 }\n"},
        EditCase{"inline_add", "a = { x = 2 }\n", set("a", "k", "v"), "a = { x = 2, k = \"v\" }\n"},
        EditCase{"inline_add_to_empty", "a = {}\n", set("a", "k", "v"), "a = { k = \"v\" }\n"},
        EditCase{"inline_remove_last", "a = { x = 2, k = 1 }\n", remove("a", "k"),
                 "a = { x = 2 }\n"},
        EditCase{"inline_remove_first", "a = { k = 1, x = 2 }\n", remove("a", "k"),
                 "a = { x = 2 }\n"},
        EditCase{"dotted_replace", "a.k = 1\na.x = 2\n[b]\n", set("a", "k", "v"),
                 "a.k = \"v\"\na.x = 2\n[b]\n"},
        EditCase{"dotted_add", "a.x = 2\n[b]\n", set("a", "k", "v"), "a.x = 2\na.k = \"v\"\n[b]\n"},
        EditCase{"replace_subtable_definition", "[a]\nx = 1\n[a.k]\nq = 1\n", set("a", "k", "v"),
                 "[a]\nx = 1\nk = \"v\"\n"},
        EditCase{"remove_keeps_emptied_table", "[a]\nk = 1\n[b]\n", remove("a", "k"), "[a]\n[b]\n"},
        EditCase{"mark_kept_first_line_removed",
                 kMarkBytes + "[credentials]\r\ntoken = \"t\"\r\n[harness]\r\ncommand = \"x\"\r\n",
                 remove_table("credentials"), kMarkBytes + "[harness]\r\ncommand = \"x\"\r\n",
                 "harness"},
        EditCase{"mark_kept_first_entry_removed", kMarkBytes + "credentials.t = 1\n[a]\n",
                 remove_table("credentials"), kMarkBytes + "[a]\n", "a"},
        EditCase{"mark_kept_all_removed", kMarkBytes + "[credentials]\nt = 1\n",
                 remove_table("credentials"), kMarkBytes},
        EditCase{"mark_kept_header_added", kMarkBytes + "x = 1\n", set("a", "k", "v"),
                 kMarkBytes + "x = 1\n\n[a]\nk = \"v\"\n", "a"},
        EditCase{"dotted_table_emptied_stays", "trovik.model = \"m\"  # why\n",
                 remove("trovik", "model"), "trovik = {}\n", "trovik"},
        EditCase{"dotted_table_emptied_in_its_place",
                 "x = 1\ntrovik.model = \"m\"\ny = 2\ntrovik.arguments.a = \"b\"\n[b]\n",
                 [](TomlDocument& d) {
                   if (auto done = d.remove("trovik", "model"); !done) return done;
                   return d.remove("trovik", "arguments");
                 },
                 "x = 1\ny = 2\ntrovik = {}\n[b]\n", "trovik"},
        EditCase{"dotted_table_keeps_other_keys", "trovik.model = 1\ntrovik.focus = true\n",
                 remove("trovik", "model"), "trovik.focus = true\n", "trovik"},
        EditCase{"implicit_table_emptied_stays", "# top\n[trovik.sub]\nx = 1\n# keep\n[b]\n",
                 remove("trovik", "sub"), "# top\n[trovik]\n# keep\n[b]\n", "trovik"},
        EditCase{"implicit_table_of_arrays_emptied_stays",
                 "[[trovik.list]]\nn = 1\n[b]\n[[trovik.list]]\nn = 2\n", remove("trovik", "list"),
                 "[trovik]\n[b]\n", "trovik"},
        EditCase{"implicit_table_keeps_other_sub_tables", "[trovik.a]\n[trovik.b]\n",
                 remove("trovik", "a"), "[trovik.b]\n", "trovik"},
        EditCase{"invalid_utf8_table_name", "[a]\n", set("\xFF", "k", "v"), "[a]\n", nullptr,
                 "the table name \"\\x{ff}\" is not valid UTF-8"},
        EditCase{"another_invalid_utf8_table_name", "[a]\n", set("\xFE", "k", "v"), "[a]\n",
                 nullptr, "the table name \"\\x{fe}\" is not valid UTF-8"},
        EditCase{"truncated_utf8_key_name", "[a]\n", set("a", "k\xC3", "v"), "[a]\n", nullptr,
                 "the key name \"k\\x{c3}\" is not valid UTF-8"},
        EditCase{"invalid_utf8_name_removes_nothing", "\"\xEF\xBF\xBD\" = 1\n",
                 remove_table("\xFF"), "\"\xEF\xBF\xBD\" = 1\n", nullptr,
                 "the table name \"\\x{ff}\" is not valid UTF-8"},
        EditCase{"remove_absent_creates_nothing", "[b]\n", remove("a", "k"), "[b]\n"},
        EditCase{"array_of_tables_untouched", "[[a]]\nx = 1\n", set("a", "k", "v"),
                 "[[a]]\nx = 1\n"},
        EditCase{"plain_value_untouched", "a = 1\n", set("a", "k", "v"), "a = 1\n"},
        EditCase{"escapes_cannot_add_keys", "[a]\n", set("a", "k", "x\"\n[b]\nevil = \"\x01\x7F"),
                 "[a]\nk = \"x\\\"\\n[b]\\nevil = \\\"\\u0001\\u007F\"\n"},
        EditCase{
            "remove_table_everywhere",
            "o = 1\n[a]\n[credentials]\n# why\nt = 1\n\n[credentials.sub]\ny = 2\n# keep\n[b]\n",
            remove_table("credentials"), "o = 1\n[a]\n\n# keep\n[b]\n"},
        EditCase{"remove_dotted_table", "credentials.x = 1\ncredentials.y = 2\n[a]\n",
                 remove_table("credentials"), "[a]\n"},
        EditCase{"remove_inline_table", "credentials = { t = 1 }\n[a]\n",
                 remove_table("credentials"), "[a]\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Tables that exist only through what defines their sub-tables, after the
// layouts of the TOML test suite: the edit lands in the table without a
// second definition of it, toml++ reads the new key and the old ones, and
// every comment stays.
TEST(TomlDocument, SetIntoAnImplicitTable) {
  struct Case {
    const char* name;
    std::string before;
    // The key set in table `a`; it may also name an existing sub-table, which the new value then
    // replaces.
    const char* key;
    std::string after;
    std::vector<std::pair<std::string, std::int64_t>> kept;  // dotted paths read back
  };
  // The new `[a]` goes in front of the first sub-table and above the comment that belongs to it,
  // so that comment stays next to `[a.b]`. If `[a]` is defined further down, the key goes there,
  // because a second header would be invalid. `a.b` under `[x]` means `x.a.b`, so it does not
  // count as table `a`, and a new one is appended.
  const Case cases[] = {
      {"sub-table header",
       "# top\n[other]\nx = 1\n\n# env of the agent\n[a.b]\ny = 2\n",
       "k",
       "# top\n[other]\nx = 1\n\n[a]\nk = \"v\"\n\n# env of the agent\n[a.b]\ny = 2\n",
       {{"other.x", 1}, {"a.b.y", 2}}},
      {"key names a sub-table",
       "[a.b]\ny = 2\n\n# c\n[a.c]\nz = 3\n",
       "b",
       "\n[a]\nb = \"v\"\n\n# c\n[a.c]\nz = 3\n",
       {{"a.c.z", 3}}},
      {"deeper sub-table only",
       "# c\n[a.b.c]\nz = 3\n",
       "k",
       "[a]\nk = \"v\"\n\n# c\n[a.b.c]\nz = 3\n",
       {{"a.b.c.z", 3}}},
      {"array of tables",
       "[[a.list]]\nn = 1\n[[a.list]]\nn = 2\n",
       "k",
       "[a]\nk = \"v\"\n\n[[a.list]]\nn = 1\n[[a.list]]\nn = 2\n",
       {}},
      {"dotted keys in the sub-table",
       "[a.b]\nc.d = 1\n",
       "k",
       "[a]\nk = \"v\"\n\n[a.b]\nc.d = 1\n",
       {{"a.b.c.d", 1}}},
      {"byte-order mark stays first",
       "\xEF\xBB\xBF# saved\r\n[a.b]\r\ny = 2\r\n",
       "k",
       "\xEF\xBB\xBF[a]\r\nk = \"v\"\r\n\r\n# saved\r\n[a.b]\r\ny = 2\r\n",
       {{"a.b.y", 2}}},
      {"super-table defined after",
       "[a.b]\ny = 2\n[a]\nx = 1\n",
       "k",
       "[a.b]\ny = 2\n[a]\nx = 1\nk = \"v\"\n",
       {{"a.b.y", 2}, {"a.x", 1}}},
      {"same name under another table",
       "[x]\na.b = 1\n",
       "k",
       "[x]\na.b = 1\n\n[a]\nk = \"v\"\n",
       {{"x.a.b", 1}}},
  };
  for (const auto& c : cases) {
    // Names the case in failure messages, as these are rows of one test and not tests of their
    // own.
    SCOPED_TRACE(c.name);
    TomlDocument doc = parse(c.before);
    // A failed assertion here leaves the whole test, so the later cases do not run.
    ASSERT_TRUE(doc.set("a", c.key, TomlValue::string("v")));
    const std::string text = doc.render();
    EXPECT_EQ(text, c.after);
    toml::table read;
    // Skips the three bytes of the byte-order mark before handing the text to toml++.
    ASSERT_NO_THROW(read = toml::parse(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text))
        << text;
    EXPECT_EQ(read.at_path(std::string("a.") + c.key).value<std::string>(), "v");
    // A path that has vanished reads as an empty optional, which is unequal to any number, so lost
    // keys fail here too.
    for (const auto& [path, number] : c.kept)
      EXPECT_EQ(read.at_path(path).value<std::int64_t>(), number) << path;
    // Treats each `#` as the start of a comment, which holds because no string in these cases
    // contains one.
    for (std::size_t at = c.before.find('#'); at != std::string::npos;
         at = c.before.find('#', at + 1)) {
      // For a comment without a line end the length comes out huge, and substr cuts it at the end
      // of the text.
      const std::string comment = c.before.substr(at, c.before.find_first_of("\r\n", at) - at);
      EXPECT_NE(text.find(comment), std::string::npos) << comment;
    }
  }
}

TEST(TomlValue, SpellsArraysTablesAndStrings) {
  EXPECT_EQ(TomlValue::string_array({}).text(), "[]");
  EXPECT_EQ(TomlValue::string_array({"a", "b c"}).text(), "[\"a\", \"b c\"]");
  // Keys come out sorted, and `x.y` is quoted because a bare dot would make it a path of two keys.
  EXPECT_EQ(TomlValue::string_table({{"B", "2"}, {"A", "1"}, {"x.y", ""}}).text(),
            "{ A = \"1\", B = \"2\", \"x.y\" = \"\" }");
  // Valid UTF-8 passes unescaped, while the stray byte 0xFF becomes U+FFFD. Values are repaired in
  // this way; table and key names are refused instead.
  EXPECT_EQ(toml_basic_string("caf\xC3\xA9 \xFF"), "\"caf\xC3\xA9 \xEF\xBF\xBD\"");
  EXPECT_EQ(toml_basic_string("\\\t"), "\"\\\\\\t\"");
}

}  // namespace
}  // namespace tessild::config
