/*
 * Checks three GitHub records: a delivery with a free-form payload, a pull request change and a
 * watch filter. Most cases run as tables through check_cases with the matching reader and writer.
 * The payload with many members is built in loops and compared through round_trip instead. The
 * delivery needs only its event, the change needs both members, and the watch needs include_bots
 * while its lists default to empty.
 */
#include "records/github.hpp"

#include "records/snapshot_cases.hpp"

namespace tessild::records {
namespace {

using testing::Case;

TEST(GithubDelivery, CarriesThePayloadAsRead) {
  // Numbers keep their kind but not their spelling: 1e2 is a floating point value and comes back
  // as 100.0, while 100 stays an integer. A null payload is absent, yet a null inside the payload
  // is kept. Repeated names are merged only within the payload; a repeated member of the delivery
  // itself is an error, even with null values.
  const Case cases[] = {
      {R"({"event":"push"})", R"({"event":"push"})"},
      {R"({"payload":null,"sender":null,"repository":null,"action":null,"event":"push"})",
       R"({"event":"push"})"},
      {R"({"event":"pull_request","action":"opened","repository":"o/r","sender":"bot",)"
       R"("payload":{"z":1,"a":[1.0,1e2,100,-3,"\u0007"],"m":{"k":null}}})",
       R"({"event":"pull_request","action":"opened","repository":"o/r","sender":"bot",)"
       R"("payload":{"z":1,"a":[1.0,100.0,100,-3,"\u0007"],"m":{"k":null}}})"},
      // A repeated name keeps its first place and its last value, at every depth.
      {R"({"event":"e","payload":{"b":1,"a":2,"b":{"x":1,"y":2,"x":3},"c":4}})",
       R"({"event":"e","payload":{"b":{"x":3,"y":2},"a":2,"c":4}})"},
      {R"({"event":"e","payload":[{"k":1,"k":2}]})", R"({"event":"e","payload":[{"k":2}]})"},
      {R"({"event":"e","payload":"text"})", R"({"event":"e","payload":"text"})"},
      {R"({"event":"e","payload":false})", R"({"event":"e","payload":false})"},
      {R"({"event":"e","payload":-1.5})", R"({"event":"e","payload":-1.5})"},
      {R"(["push"])", R"({"event":"push"})"},
      {R"(["push",null,"o/r"])", R"({"event":"push","repository":"o/r"})"},
      {"[]", "error: invalid length 0, expected struct GithubDelivery with 5 elements"},
      {R"(["e",null,null,null,null,null])",
       "error: invalid length 6, expected 5 elements in sequence"},
      {R"({"action":"a","repository":"r","sender":"s","payload":{}})",
       "error: missing field `event`"},
      {R"({"event":1})", "error: invalid type: integer `1`, expected a string"},
      {R"({"event":"e","action":[]})", "error: invalid type: sequence, expected a string"},
      {R"({"event":"e","payload":null,"payload":null})", "error: duplicate field `payload`"},
  };
  testing::check_cases(cases, read_github_delivery, write_github_delivery);
}

// Large objects collapse through an index; the outcome must be the same.
TEST(GithubDelivery, CollapsesRepeatsInAPayloadOfManyMembers) {
  std::string input = R"({"event":"e","payload":{)";
  std::string written = R"({"event":"e","payload":{)";
  // The expected text already holds the final values: multiples of 3 are negative because the
  // second loop overrides them. For example, k3 is read as 3 and later as -3, and must be written
  // as -3 in its first place, between k2 and k4.
  for (int i = 0; i < 40; ++i) {
    input += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    written += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 3 ? i : -i) + ",";
  }
  for (int i = 0; i < 40; i += 3)
    input += "\"k" + std::to_string(i) + "\":" + std::to_string(-i) + ",";
  // Every member added by the loops ends in a comma, so a last member is needed to keep the JSON
  // valid. It also holds a repeat of its own, to show that nested objects are merged too.
  input += R"("end":{"x":1,"x":2}}})";
  written += R"("end":{"x":2}}})";
  EXPECT_EQ(testing::round_trip(input, read_github_delivery, write_github_delivery), written);
}

TEST(PullRequestChange, NeedsBothMembers) {
  // The url is not checked for form and the login keeps its case, since both are plain strings.
  const Case cases[] = {
      {R"({"github_login":"Octo","url":"not a url"})",
       R"({"url":"not a url","github_login":"Octo"})"},
      {R"(["u","l"])", R"({"url":"u","github_login":"l"})"},
      {"{}", "error: missing field `url`"},
      {R"(["u"])", "error: invalid length 1, expected struct PullRequestChange with 2 elements"},
      {R"(["u","l","x"])", "error: invalid length 3, expected 2 elements in sequence"},
  };
  testing::check_cases(cases, read_pull_request_change, write_pull_request_change);
}

TEST(GithubWatch, LeavesOutEmptyListsAndNeedsIncludeBots) {
  // An empty array reports length 3, not 0, because the three lists default and include_bots at
  // index 3 is the first element that cannot. A list may be missing or empty but not null. Order
  // and repeats within a list are kept. The flag is written even when false, and neither 1 nor
  // "true" is taken as a boolean.
  const Case cases[] = {
      {R"({"include_bots":false})", R"({"include_bots":false})"},
      {R"({"events":[],"include_bots":false})", R"({"include_bots":false})"},
      {R"({"repositories":["o/r"],"include_bots":true})",
       R"({"repositories":["o/r"],"include_bots":true})"},
      {R"({"include_bots":true,"repositories":["b","a","b"],"actions":["x"],"events":["push"]})",
       R"({"events":["push"],"actions":["x"],"repositories":["b","a","b"],"include_bots":true})"},
      {R"([[],[],[],true])", R"({"include_bots":true})"},
      {"[]", "error: invalid length 3, expected struct GithubWatch with 4 elements"},
      {"[[],[],[]]", "error: invalid length 3, expected struct GithubWatch with 4 elements"},
      {"[[],[],[],true,1]", "error: invalid length 5, expected 4 elements in sequence"},
      {R"({"events":[],"actions":[],"repositories":[]})", "error: missing field `include_bots`"},
      {R"({"include_bots":null})", "error: invalid type: unit value, expected a boolean"},
      {R"({"include_bots":"true"})", R"(error: invalid type: string "true", expected a boolean)"},
      {R"({"include_bots":1})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"events":null,"include_bots":true})",
       "error: invalid type: unit value, expected a sequence"},
      {R"({"repositories":["a",2],"include_bots":true})",
       "error: invalid type: integer `2`, expected a string"},
  };
  testing::check_cases(cases, read_github_watch, write_github_watch);
}

}  // namespace
}  // namespace tessild::records
