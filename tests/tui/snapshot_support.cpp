/*
 * Renders a terminal buffer as text, naming colours from one fixed table, and then either compares
 * that text byte for byte with a stored file or, when the environment asks, writes it out as the
 * new expectation and passes.
 */
#include "snapshot_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessild::tui::test {
namespace {

constexpr term::ColorName kNames[] = {
    {term::rgb(0xF97316), "accent"},  {term::rgb(0x180D05), "accent_ink"},
    {term::rgb(0xFFF8F0), "text"},    {term::rgb(0x15110E), "screen"},
    {term::rgb(0x211A14), "panel"},   {term::rgb(0x806A55), "border"},
    {term::rgb(0xC7B9AB), "muted"},   {term::rgb(0x4ADE80), "good"},
    {term::rgb(0xFFB224), "warning"}, {term::rgb(0xFF6B6B), "error"},
};

}  // namespace

std::string snap(const term::Buffer& buf) {
  return term::snapshot(buf, kNames);
}

::testing::AssertionResult matches_snapshot(std::string_view name, const std::string& actual) {
  std::filesystem::path path =
      std::filesystem::path(TUI_SNAPSHOT_DIR) / (std::string(name) + ".txt");
  const char* update = std::getenv("TESSILD_UPDATE_SNAPSHOTS");
  // Just the exact value 1 rewrites; unset, empty or "true" still compares.
  if (update && std::string_view(update) == "1") {
    // Written and read in binary mode, so line endings reach the comparison unchanged on Windows
    // too.
    std::ofstream(path, std::ios::binary) << actual;
    return ::testing::AssertionSuccess();
  }
  std::ifstream in(path, std::ios::binary);
  // A missing file fails and prints the text, so a new test shows what it would record.
  if (!in)
    return ::testing::AssertionFailure()
           << "no snapshot " << path << " (run with TESSILD_UPDATE_SNAPSHOTS=1); got:\n"
           << actual;
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "snapshot " << path << " differs; expected:\n"
                                       << expected.str() << "\ngot:\n"
                                       << actual;
}

}  // namespace tessild::tui::test
