/*
 * Checks the two pairing readers against tables of JSON text, and the two request writers against
 * exact bodies. A row pairs an input with the text expected after writing back what was read, or
 * with the start of an error message. The table and the reader under test then go together to
 * check_direct_cases. The helpers created and written_created build both sides of a row around one
 * interval, so a row shows just the part that varies.
 */
#include "records/pairing.hpp"

#include <string>

#include "records/direct_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

// The upper-case UUID and the `+00:00` offset differ on purpose from written_created, so a passing
// row also proves that both are normalised. The interval is pasted in raw: a JSON string must
// bring its own quotes. Extra members in `rest` must begin with a comma.
std::string created(std::string_view interval, std::string_view rest = "") {
  return std::string(R"({"pairing_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","code":"K7-QX",)"
                     R"("device_secret":"ds_1","expires_at":"2026-01-02T03:19:05+00:00",)"
                     R"("poll_interval_seconds":)") +
         std::string(interval) + std::string(rest) + "}";
}

std::string written_created(std::string_view interval) {
  return std::string(R"({"pairing_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","code":"K7-QX",)"
                     R"("device_secret":"ds_1","expires_at":"2026-01-02T03:19:05Z",)"
                     R"("poll_interval_seconds":)") +
         std::string(interval) + "}";
}

TEST(CreatedPairing, TheIntervalIsAWholeU64AndEveryMemberIsRequired) {
  // 18446744073709551615 is 2^64 - 1, the largest u64. One more no longer fits an integer and is
  // read as floating point, so it fails by type, while `-1` is still an integer and fails by
  // value.
  const Case cases[] = {
      {created("5"), written_created("5")},
      {created("0"), written_created("0")},
      {created("18446744073709551615"), written_created("18446744073709551615")},
      {created("5", R"(,"qr":{"svg":"<svg/>"},"hint":null)"), written_created("5")},
      {created("5") + "\r\n ", written_created("5")},
      {created("-1"), "error: invalid value: integer `-1`, expected u64*"},
      {created("2.5"), "error: invalid type: floating point `2.5`, expected u64*"},
      {created("2.0"), "error: invalid type: floating point `2.0`, expected u64*"},
      {created("2e0"), "error: invalid type: floating point*"},
      {created("18446744073709551616"), "error: invalid type: floating point*"},
      {created(R"("5")"), R"(error: invalid type: string "5", expected u64*)"},
      {created("5") + " {}", "error: trailing characters*"},
      {R"({"pairing_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","code":"K7-QX",)"
       R"("device_secret":"ds_1","poll_interval_seconds":5})",
       "error: missing field `expires_at`*"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","K7-QX","ds_1","2026-01-02T03:19:05Z",5])",
       written_created("5")},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","K7-QX","ds_1","2026-01-02T03:19:05Z"])",
       "error: invalid length 4, expected struct CreatedPairing with 5 elements*"},
  };
  testing::check_direct_cases(cases, read_created_pairing);
}

TEST(ClaimedPairing, TheHarnessIsReadByItsOwnRules) {
  const std::string harness =
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"local","name":"box-7",)"
      R"("owner":{"type":"user","user_id":"u1"},"created_by":"ada",)"
      R"("created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z",)"
      R"("connected":false})";
  auto claimed = read_claimed_pairing(R"({"token":"tshk_1","harness":)" + harness + "}");
  ASSERT_TRUE(claimed) << claimed.error().what();
  EXPECT_EQ(claimed->token, "tshk_1");
  EXPECT_EQ(claimed->harness.id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");

  // `"created_by":"ada",` is 19 characters with its comma. Erasing the comma too keeps the object
  // valid JSON, so the row fails for the missing member and not for its syntax.
  std::string without_creator = harness;
  without_creator.erase(without_creator.find(R"("created_by":"ada",)"), 19);
  const Case cases[] = {
      {R"({"harness":)" + without_creator + R"(,"token":"tshk_1"})",
       "error: missing field `created_by`*"},
      {R"({"harness":)" + harness + "}", "error: missing field `token`*"},
      {R"({"harness":null,"token":"tshk_1"})", "error: invalid type: null*"},
      {"[" + harness + "]",
       "error: invalid length 1, expected struct ClaimedPairing with 2 elements*"},
  };
  testing::check_direct_cases(cases, read_claimed_pairing);
}

TEST(PairingRequests, WriteTheirBodies) {
  EXPECT_EQ(write_pairing_start_request({"box-7", "box-7 / linux"}),
            R"({"name":"box-7","host":"box-7 / linux"})");
  EXPECT_EQ(write_pairing_start_request({"a\"b\x01", "c"}), R"({"name":"a\"b\u0001","host":"c"})");
  EXPECT_EQ(write_pairing_claim_request({"ds_1"}), R"({"device_secret":"ds_1"})");
}

}  // namespace
}  // namespace tessild::records
