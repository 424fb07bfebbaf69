/*
 * Checks reading and writing of a person as JSON. The table runs the object and array forms
 * through the reader and compares the written result or the exact error, and a second test writes
 * a hand-built value to pin the string escapes.
 */
#include "records/person.hpp"

#include "records/snapshot_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

TEST(ContextPerson, ReadsBothFormsAndLeavesOutAMissingEmail) {
  // The email may be left off the array's end, yet an array of one still reports 3 expected
  // elements, the full count. Keys match by exact case, so `Email` is an unknown member and the
  // address stays absent.
  const Case cases[] = {
      {R"({"id":"u-1","name":"Ada","email":"ada@example.com"})",
       R"({"id":"u-1","name":"Ada","email":"ada@example.com"})"},
      // Member order does not matter; unknown members are skipped whatever they hold.
      {R"({"email":"a@b.c","x":{"y":[1,null]},"name":"Ada","id":"u-1","z":null})",
       R"({"id":"u-1","name":"Ada","email":"a@b.c"})"},
      {R"({"id":"u-1","name":"Ada"})", R"({"id":"u-1","name":"Ada"})"},
      {R"({"id":"u-1","name":"Ada","email":null})", R"({"id":"u-1","name":"Ada"})"},
      {R"({"id":"u-1","name":"Ada","Email":"x"})", R"({"id":"u-1","name":"Ada"})"},
      {R"(["u-1","Ada"])", R"({"id":"u-1","name":"Ada"})"},
      {R"(["u-1","Ada","a@b.c"])", R"({"id":"u-1","name":"Ada","email":"a@b.c"})"},
      {R"(["u-1"])", "error: invalid length 1, expected struct ContextPerson with 3 elements"},
      {R"(["a","b","c","d"])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"({"id":"u-1","name":"Ada","email":5})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"name":"Ada"})", "error: missing field `id`"},
      {R"({"id":"u-1","name":"Ada","id":"u-1"})", "error: duplicate field `id`"},
      {R"("Ada")", R"(error: invalid type: string "Ada", expected struct ContextPerson)"},
      {"null", "error: invalid type: unit value, expected struct ContextPerson"},
  };
  testing::check_cases(cases, read_context_person, write_context_person);
}

TEST(ContextPerson, WritesStringsWithJsonEscapes) {
  // The tab must become `\t`, while é passes through unescaped as its two UTF-8 bytes, C3 A9.
  ContextPerson p{"u\"1", "Zo\té", std::nullopt};
  EXPECT_EQ(testing::write_with(write_context_person, p),
            "{\"id\":\"u\\\"1\",\"name\":\"Zo\\t\xc3\xa9\"}");
}

}  // namespace
}  // namespace tessild::records
