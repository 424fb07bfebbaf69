/*
 * Checks how a RoutineCause is read from JSON, in one table passed to check_rows. A row pairs an
 * input with the JSON it should come to, or with "error: " and the reader's message. The rows
 * cover the tag as a name and as an index, the object and the array form, and members that belong
 * to no variant.
 */
#include "records/routine_cause.hpp"

#include <gtest/gtest.h>

#include "records/origin_support.hpp"

namespace tessild::records {
namespace {

using namespace testing_support;

// Members a variant does not use are skipped without being checked: "manual" with an event_id of
// "not checked" still reads, while the same member under "event" must be a UUID.
TEST(RoutineCause, ReadsItsThreeVariants) {
  // The names stand in index order, so a tag of 1 is "manual" and 3 is the first index refused.
  const std::string all = "expected one of `scheduled`, `manual`, `event`";
  // In the array form the tag is not counted as an element, hence length 0 for ["event"] and 1 for
  // ["manual",1].
  check_rows<RoutineCause>(
      {
          {R"({"type":"scheduled","cron":"* * * * *","next":{}})", R"({"type":"scheduled"})"},
          {R"({"type":"manual","event_id":"not checked"})", R"({"type":"manual"})"},
          {R"({"event_id":$UU,"type":"event"})", R"({"type":"event","event_id":$U})"},
          {R"({"type":1})", R"({"type":"manual"})"},
          {R"(["manual"])", R"({"type":"manual"})"},
          {R"(["event",$U])", R"({"type":"event","event_id":$U})"},
          {R"({"type":"event"})", "error: missing field `event_id`"},
          {R"({"type":"event","event_id":"x"})", "error: UUID parsing failed: *"},
          {R"({"type":"event","event_id":$U,"event_id":$U})", "error: duplicate field `event_id`"},
          {R"({"type":"Scheduled"})", "error: unknown variant `Scheduled`, " + all},
          {R"({"type":"EVENT"})", "error: unknown variant `EVENT`, " + all},
          {R"({"type":3})", "error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
          {R"({"type":1.0})",
           "error: invalid type: floating point `1.0`, expected variant identifier"},
          {R"(["manual",1])", "error: invalid length 1, expected 0 elements in sequence"},
          {R"(["event"])",
           "error: invalid length 0, expected struct variant RoutineCause::Event with 1 element"},
          {R"(["event",$U,$U])", "error: invalid length 2, expected 1 element in sequence"},
          {R"("manual")",
           "error: invalid type: string \"manual\", expected internally tagged enum RoutineCause"},
      },
      false);
}

}  // namespace
}  // namespace tessild::records
