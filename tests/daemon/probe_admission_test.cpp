#include "daemon/probe_admission.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessild::daemon {
namespace {

// A script of steps: 'r' a request, 'f' a running probe ended; each step's
// outcome in one letter: S start, W wait, R refuse, N nothing starts.
std::string play(ProbeAdmission admission, std::string_view steps) {
  std::string out;
  for (char step : steps) {
    if (step == 'f') {
      out += admission.finished() ? 'S' : 'N';
      continue;
    }
    switch (admission.request()) {
      case ProbeAdmission::Verdict::Start:
        out += 'S';
        break;
      case ProbeAdmission::Verdict::Wait:
        out += 'W';
        break;
      case ProbeAdmission::Verdict::Refuse:
        out += 'R';
        break;
    }
  }
  return out;
}

TEST(ProbeAdmission, RunsAFewQueuesSomeAndRefusesTheRest) {
  struct Case {
    std::size_t at_once, waiting;
    std::string_view steps, outcomes;
  };
  const Case cases[] = {
      {2, 2, "rr", "SS"},
      {2, 2, "rrrrrr", "SSWWRR"},
      // Each end lets the oldest waiting one start, until none waits.
      {2, 2, "rrrrffff", "SSWWSSNN"},
      // An end frees room for a new request to wait again.
      {2, 1, "rrrrfr", "SSWRSW"},
      {2, 1, "rrfrr", "SSNSW"},
      {1, 0, "rrfr", "SRNS"},
      // An end with nothing running changes nothing.
      {2, 2, "frr", "NSS"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(play(ProbeAdmission(c.at_once, c.waiting), c.steps), c.outcomes) << c.steps;
}

}  // namespace
}  // namespace tessild::daemon
