/*
 * Checks that a document snapshot with three required members and an optional text is read from
 * object or array form and written back in one fixed order.
 */
#include "records/document_snapshot.hpp"

#include "records/snapshot_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

TEST(DocumentSnapshot, WritesTextOnlyWhenSet) {
  // A null text and a missing one give the same output, so the difference is lost after a round
  // trip. In array form text is the last element and may be left off, which makes three elements
  // enough. With two, file_type at index 2 cannot be filled and the error reports length 2. A
  // fifth element fails even if it is null. Ids are plain strings here, so "doc 1" with its space
  // is accepted.
  const Case cases[] = {
      {R"({"id":"doc 1","name":"Plan","file_type":"md","text":"# Plan"})",
       R"({"id":"doc 1","name":"Plan","file_type":"md","text":"# Plan"})"},
      {R"({"file_type":"md","name":"Plan","id":"doc 1","extra":[{}]})",
       R"({"id":"doc 1","name":"Plan","file_type":"md"})"},
      {R"({"id":"d","name":"n","file_type":"md","text":null})",
       R"({"id":"d","name":"n","file_type":"md"})"},
      // An empty text is a value.
      {R"({"id":"d","name":"n","file_type":"md","text":""})",
       R"({"id":"d","name":"n","file_type":"md","text":""})"},
      {R"(["d","n","md"])", R"({"id":"d","name":"n","file_type":"md"})"},
      {R"(["d","n"])", "error: invalid length 2, expected struct DocumentSnapshot with 4 elements"},
      {R"(["d","n","md","t",null])", "error: invalid length 5, expected 4 elements in sequence"},
      {R"({"id":"d","name":"n","name":"n","file_type":"md"})", "error: duplicate field `name`"},
      {R"({"id":"d","name":"n","file_type":"md","text":1})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"id":"d","file_type":"md"})", "error: missing field `name`"},
      {R"("d")", R"(error: invalid type: string "d", expected struct DocumentSnapshot)"},
  };
  testing::check_cases(cases, read_document_snapshot, write_document_snapshot);
}

}  // namespace
}  // namespace tessild::records
