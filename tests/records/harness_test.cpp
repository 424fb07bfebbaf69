/*
 * Checks that a harness record is read from JSON text, given its defaults and written back in one
 * fixed form. The table tests edit a base record with harness_text, or spell out an array, and
 * pair the input with either the text from written or an error text. The pairs go to
 * check_direct_cases together with read_harness. Smaller checks call the field matcher, the access
 * matcher and the scope functions directly, the last on records that read_harness has just
 * produced.
 */
#include "records/harness.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "records/direct_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;
using Members = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// Written here in lower case with hyphens, the form the writer must give back whatever spelling
// came in.
constexpr std::string_view kTeam = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// The required members with their values as JSON text, in declaration order.
Members harness_members() {
  // created_at carries a +01:00 offset on purpose: 04:04:05+01:00 is the same instant as the
  // 03:04:05Z in written, so each case that expects kDefaults from this text also checks the
  // conversion to UTC. The members that have defaults are left out here, so a plain harness_text()
  // exercises them all.
  return {{"id", "\"" + std::string(kId) + "\""},
          {"kind", R"("local")"},
          {"name", R"("box-7")"},
          {"owner", R"({"type":"user","user_id":"tessil|ada@example.com"})"},
          {"created_by", R"("ada")"},
          {"created_at", R"("2026-01-02T04:04:05+01:00")"},
          {"updated_at", R"("2026-01-02T03:04:06Z")"},
          {"connected", "false"}};
}

// The record with changes: a key already there takes the new value ("-"
// removes it); any other is added at the end, a repeat included when
// `twice` is set.
std::string harness_text(const Members& changes = {}, bool twice = false) {
  Members members = harness_members();
  for (const auto& [key, value] : changes) {
    // The search runs over the list as changed so far, so a later change to the same key meets the
    // result of the earlier one.
    auto at =
        std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
    // With `twice` set a change is appended even when the key exists, which is how the duplicate
    // case gets two "name" members. The "-" mark removes only a key that is present and only
    // without `twice`; otherwise it would land in the text as a raw value.
    if (at == members.end() || twice)
      members.emplace_back(key, value);
    else if (value == "-")
      members.erase(at);
    else
      at->second = value;
  }
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // Only the opening brace is in the text before the first member, so a size above one means a
    // comma is due.
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

// What the writer gives for the required members and these five.
std::string written(std::string_view bypass, std::string_view access, std::string_view teams,
                    std::string_view last_connected) {
  // The member order here is the writer's, not that of the input: allow_permission_bypass comes
  // first and access sits between owner and shared_team_ids. The arguments are pasted in as JSON
  // text, so a string has to bring its own quotes, as in R"("none")", while null and [] go in
  // bare.
  return std::string(R"({"allow_permission_bypass":)") + std::string(bypass) + R"(,"id":")" +
         std::string(kId) +
         R"(","kind":"local","name":"box-7","owner":{"type":"user","user_id":"tessil|ada@example.com"},)"
         R"("access":)" +
         std::string(access) + R"(,"shared_team_ids":)" + std::string(teams) +
         R"(,"created_by":"ada","created_at":"2026-01-02T03:04:05Z",)"
         R"("updated_at":"2026-01-02T03:04:06Z","connected":false,"last_connected_at":)" +
         std::string(last_connected) + "}";
}

// The defaults under test: no bypass, access "none", an empty team list, and a null
// last_connected_at that is written out rather than dropped.
const std::string kDefaults = written("false", R"("none")", "[]", "null");

TEST(Harness, DefaultsNullsAndMissingMembers) {
  // The second case lists this team three times, the middle one in upper case without hyphens. All
  // three come back in the lower-case hyphenated form, so spellings are unified but repeats are
  // neither merged nor reordered.
  const std::string team = "\"" + std::string(kTeam) + "\"";
  const Case cases[] = {
      {harness_text(), kDefaults},
      {harness_text({{"allow_permission_bypass", "true"},
                     {"access", R"("owner")"},
                     {"shared_team_ids",
                      "[" + team + R"(,"6F9619FF8B86D011B42D00C04FC964FF")" + "," + team + "]"},
                     {"last_connected_at", R"("2026-01-02T03:04:07.250Z")"}}),
       written("true", R"("owner")", "[" + team + "," + team + "," + team + "]",
               R"("2026-01-02T03:04:07.250Z")")},
      {harness_text({{"last_connected_at", "null"}}), kDefaults},
      // Defaulted members take their default only when absent.
      {harness_text({{"access", "null"}}), "error: expected value*"},
      {harness_text({{"shared_team_ids", "null"}}),
       "error: invalid type: null, expected a sequence*"},
      {harness_text({{"allow_permission_bypass", "null"}}),
       "error: invalid type: null, expected a boolean*"},
      {harness_text({{"connected", "-"}}), "error: missing field `connected`*"},
      {harness_text({{"created_by", "-"}}), "error: missing field `created_by`*"},
      // The first one missing in declaration order.
      {harness_text({{"owner", "-"}, {"kind", "-"}}), "error: missing field `kind`*"},
      {harness_text({{"shared_team_ids", R"(["team-a"])"}}), "error: UUID parsing failed: *"},
      {harness_text({{"updated_at", R"("2026-01-02T03:04:06")"}}), "error: premature end*"},
      // Unknown members are skipped whatever they hold; a known one twice fails.
      {harness_text({{"extra", R"({"a":[1,{"b":null}]})"}, {"Name", "[true]"}}), kDefaults},
      {harness_text({{"name", R"("box-8")"}}, true), "error: duplicate field `name`*"},
      {harness_text() + " \n", kDefaults},
      {harness_text() + " x", "error: trailing characters*"},
      {"null", "error: invalid type: null, expected struct Harness*"},
  };
  testing::check_direct_cases(cases, read_harness);
}

TEST(Harness, TheOwnerHasOneKind) {
  // An owner may be an object with its members in any order and extra ones skipped, or an array
  // with the kind first. For ["user"] the expected length is 0, not 1, because the kind is taken
  // off before the remaining elements are counted.
  const Case cases[] = {
      {harness_text({{"owner", R"({"user_id":"tessil|ada@example.com","type":"user","x":{}})"}}),
       kDefaults},
      {harness_text({{"owner", R"(["user","tessil|ada@example.com"])"}}), kDefaults},
      {harness_text({{"owner", R"({"type":"team","user_id":"t1"})"}}),
       "error: unknown variant `team`, expected `user`*"},
      {harness_text({{"owner", R"({"user_id":"t1"})"}}), "error: missing field `type`*"},
      {harness_text({{"owner", R"({"type":"user"})"}}), "error: missing field `user_id`*"},
      {harness_text({{"owner", R"(["user"])"}}),
       "error: invalid length 0, expected struct variant HarnessOwner::User with 1 element*"},
      {harness_text({{"owner", R"("user")"}}),
       R"(error: invalid type: string "user", expected internally tagged enum HarnessOwner*)"},
  };
  testing::check_direct_cases(cases, read_harness);
}

TEST(Harness, AccessTextsAndForms) {
  // The access level is either a string or an object with exactly one member whose value is null.
  // Matching is exact in case, so "Owner" and "NONE" are unknown. Numbers, arrays and objects with
  // no member or two fail with the general "expected value" error instead of a variant error.
  const Case cases[] = {
      {harness_text({{"access", R"("read")"}}), written("false", R"("read")", "[]", "null")},
      {harness_text({{"access", R"({"user":null})"}}), written("false", R"("user")", "[]", "null")},
      {harness_text({{"access", R"("Owner")"}}),
       "error: unknown variant `Owner`, expected one of `owner`, `user`, `read`, `none`*"},
      {harness_text({{"access", R"("NONE")"}}), "error: unknown variant `NONE`*"},
      {harness_text({{"access", R"({"read":{}})"}}), "error: invalid type: map, expected unit*"},
      {harness_text({{"access", R"({"read":1})"}}), "error: invalid type: integer `1`*"},
      {harness_text({{"access", R"({"read":null,"user":null})"}}), "error: expected value*"},
      {harness_text({{"access", R"({})"}}), "error: expected value*"},
      {harness_text({{"access", "2"}}), "error: expected value*"},
      {harness_text({{"access", R"(["read"])"}}), "error: expected value*"},
  };
  testing::check_direct_cases(cases, read_harness);

  auto read = read_harness(harness_text({{"access", R"("read")"}}));
  ASSERT_TRUE(read) << read.error().what();
  // The number pins the position of Read in the enum: owner 0, user 1, read 2, none 3, the same
  // order as in the unknown variant message. Reordering the enum would break this line even if all
  // the texts still matched.
  EXPECT_EQ(static_cast<int>(read->access), 2);
  EXPECT_EQ(match_harness_access("read"), HarnessAccess::Read);
  EXPECT_EQ(match_harness_access("none"), HarnessAccess::None);
  EXPECT_EQ(match_harness_access("Read"), std::nullopt);
}

TEST(Harness, TheArrayFormNeedsAllTwelveElements) {
  // Left without its closing bracket so that each case can end it differently. The elements stand
  // in declaration order, and the owner uses its own array form inside. The twelfth,
  // last_connected_at, may be absent from an object but not from an array, where null has to hold
  // its place. A thirteenth element is reported as trailing characters, not as a wrong length.
  const std::string eleven = R"([false,")" + std::string(kId) +
                             R"(","local","box-7",["user","tessil|ada@example.com"],"none",[],)"
                             R"("ada","2026-01-02T03:04:05Z","2026-01-02T03:04:06Z",false)";
  const Case cases[] = {
      {eleven + ",null]", kDefaults},
      {eleven + R"(,"2026-01-02T03:04:07Z"])",
       written("false", R"("none")", "[]", R"("2026-01-02T03:04:07Z")")},
      {eleven + "]", "error: invalid length 11, expected struct Harness with 12 elements*"},
      {eleven + ",null,1]", "error: trailing characters*"},
  };
  testing::check_direct_cases(cases, read_harness);
}

TEST(Harness, FieldMatcherFollowsTheDeclarationOrder) {
  // The index in this list is the number the matcher must return, for example 5 for "access" and
  // 11 for "last_connected_at". A new field therefore has to be inserted at its declared place,
  // which shifts the ones after it.
  const char* keys[] = {"allow_permission_bypass",
                        "id",
                        "kind",
                        "name",
                        "owner",
                        "access",
                        "shared_team_ids",
                        "created_by",
                        "created_at",
                        "updated_at",
                        "connected",
                        "last_connected_at"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(match_harness_field(keys[i]), i);
  // Only exact names match: a capital, a trailing space or an empty key gives no field. "user_id"
  // is a member of the owner, not of the record, so it is unknown at this level.
  for (const char* ignored : {"Name", "name ", "", "harness", "user_id"})
    EXPECT_EQ(match_harness_field(ignored), std::nullopt) << ignored;
}

TEST(Harness, ScopeFollowsTheSharedTeams) {
  // The two records differ only in the team list and both keep access at its default, so the
  // change of scope can come from the list alone. Both are checked before they are dereferenced
  // below.
  auto user = read_harness(harness_text({{"shared_team_ids", "[]"}}));
  auto team = read_harness(harness_text({{"shared_team_ids", "[\"" + std::string(kTeam) + "\"]"}}));
  ASSERT_TRUE(user && team);
  EXPECT_EQ(write_harness_scope(harness_scope(*user)), "user");
  EXPECT_EQ(write_harness_scope(harness_scope(*team)), "team");
}

}  // namespace
}  // namespace tessild::records
