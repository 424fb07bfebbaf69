/*
 * Runs tables of text through the UUID and timestamp parsers and checks both what they take and
 * how they refuse. Accepted text is parsed and written out again, so one comparison covers the
 * reading of a loose form and the single form used for output. Refused text gives a result that
 * tests false and carries an error, whose wording is compared in places. The tables share no
 * state, so a row can be added without touching the others.
 */
#include <gtest/gtest.h>

#include "json/timestamp.hpp"
#include "json/uuid.hpp"

namespace tessild::json {
namespace {

TEST(Uuid, ReadsFourFormsAndWritesLowerCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // The forms differ in length: 36 with hyphens, 32 without, 38 in braces, and 45 with the nine
  // characters of the urn:uuid: prefix.
  const std::string forms[] = {
      canonical,
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67E55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const auto& f : forms) {
    auto u = Uuid::parse(f);
    ASSERT_TRUE(u) << f << ": " << u.error().what();
    EXPECT_EQ(u->to_string(), canonical) << f;
  }
}

TEST(Uuid, RefusesOtherShapes) {
  // Several rows have an accepted length, so the length check alone cannot refuse them: the one in
  // parentheses has 38 characters like the braced form, and the last has 32 but ends in a hyphen.
  // The upper-case URN prefix is refused although upper-case hex digits are taken.
  const std::string bad[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",  // 35 characters
      "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0cg",
      "67e5504-410b1-426f-9247-bb680e5fe0c8",  // hyphen out of place
      "67e55044x10b1-426f-9247-bb680e5fe0c8",
      "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
      "67e5504410b1426f9247bb680e5fe0c-",
  };
  for (const auto& b : bad) EXPECT_FALSE(Uuid::parse(b)) << b;
  EXPECT_EQ(Uuid::parse("abc").error().what(),
            "invalid length: expected 32, 36, 38 or 45 characters, found 3");
}

TEST(Timestamp, ReadsTheLenientFormsAndWritesUtc) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The offset is subtracted to reach UTC: 14:00 at +02:00 is 12:00Z, and 00:30 on 1 March 2024 at
  // +01:00 falls back to 29 February. A fraction is written with three, six or nine digits, so .5
  // becomes .500, while a zero fraction is left out. A tenth digit is not kept, and second 60 is
  // written back as 60.
  const Case cases[] = {
      {"2024-05-01T14:00:00+02:00", "2024-05-01T12:00:00Z"},
      {"2024-05-01 12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01t12:00:00 UTC", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00utc  ", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00Z\r\n", "2024-05-01T12:00:00Z"},
      {"2024-05-01T10:00:00-0200", "2024-05-01T12:00:00Z"},
      {"2024-05-01T13:30:00\xE2\x88\x92"
       "01:30",
       "2024-05-01T15:00:00Z"},
      {"2024 -05 -01T12 :00 :00 Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01 12:00:00.5Z", "2024-05-01T12:00:00.500Z"},
      {"2024-05-01T12:00:00.120Z", "2024-05-01T12:00:00.120Z"},
      {"2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001Z"},
      {"2024-05-01T12:00:00.000001234Z", "2024-05-01T12:00:00.000001234Z"},
      {"2024-05-01T12:00:00.1234567891Z", "2024-05-01T12:00:00.123456789Z"},
      {"2024-05-01T12:00:00.000z", "2024-05-01T12:00:00Z"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::parse(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().what();
    EXPECT_EQ(t->to_string(), c.out) << c.in;
  }
  EXPECT_EQ(Timestamp::parse("1970-01-01T00:00:01Z")->unix_seconds(), 1);
}

TEST(Timestamp, RefusalsGiveTheParsersReason) {
  struct Case {
    std::string in;
    std::string reason;
  };
  // The last two rows are valid as local times and fail once moved to UTC: 23:00 at -02:00 is
  // 01:00 in year 10000, and 00:30 at +01:00 is 23:30 in the year before 0000.
  const Case cases[] = {
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00", "premature end of input"},
      {"2024-05-01T12:00:00+02", "premature end of input"},
      {"2024-05-01T12:00:00+02x", "input contains invalid characters"},
      {"2024-05-01X12:00:00Z", "input contains invalid characters"},
      {"24-05-01T12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00Z x", "trailing input"},
      {"2024-13-01T12:00:00Z", "input is out of range"},
      {"2023-02-29T12:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T12:00:00+24:00", "input is out of range"},
      // Instants that could not be written back in four digits.
      {"9999-12-31T23:00:00-02:00", "input is out of range"},
      {"0000-01-01T00:30:00+01:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto t = Timestamp::parse(c.in);
    ASSERT_FALSE(t) << c.in;
    EXPECT_EQ(t.error().what(), c.reason) << c.in;
  }
}

}  // namespace
}  // namespace tessild::json
