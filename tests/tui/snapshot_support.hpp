// Snapshot files: tests/tui/snapshots/<name>.txt holds what a buffer is
// expected to show; TESSILD_UPDATE_SNAPSHOTS=1 rewrites them instead.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/term/snapshot.hpp"
#include "tui/term/buffer.hpp"

namespace tessild::tui::test {

::testing::AssertionResult matches_snapshot(std::string_view name, const std::string& actual);

// The snapshot of a buffer with the colours the tests name.
std::string snap(const term::Buffer& buf);

}  // namespace tessild::tui::test

#define EXPECT_SNAPSHOT(name, buffer) \
  EXPECT_TRUE(::tessild::tui::test::matches_snapshot(name, ::tessild::tui::test::snap(buffer)))
