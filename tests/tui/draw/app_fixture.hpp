// Apps in known states for the drawing tests, and drawing one on an
// in-memory terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "records/harness.hpp"
#include "records/harness_lists.hpp"
#include "tui/app.hpp"

namespace tessild::tui::draw::test {

// The fixed "now" every test App reads.
json::Timestamp fixture_now();
json::Timestamp ago(std::int64_t seconds);

// Not paired: no credentials, no record; hermes in /home/op/work.
App unpaired_app();
// Credentials stored; the service answered without a record.
App paired_app();
// Credentials and a record, no core.
App app_with_record();

records::Harness sample_harness();
records::HarnessSession session(std::string handle, std::string name, std::string status,
                                std::int64_t age_seconds);

void hold_core(App& app, bool running, bool runtime_connected);

struct Size {
  std::uint16_t width, height;
};
inline constexpr Size kSizes[] = {{80, 24}, {200, 60}, {20, 5}};

// The snapshot of the app drawn at `size`, with the cursor; fails the test
// when the renderer's bytes replayed on an emulator give another screen.
std::string draw_snapshot(const App& app, Size size);

// One file per case holding the screen at each of the sizes.
::testing::AssertionResult matches_screens(std::string_view name, const App& app,
                                           std::span<const Size> sizes = kSizes);

}  // namespace tessild::tui::draw::test

#define EXPECT_SCREENS(name, ...) \
  EXPECT_TRUE(::tessild::tui::draw::test::matches_screens("draw/" name, __VA_ARGS__))
