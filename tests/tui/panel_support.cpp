/*
 * Reads back the lines of the file "opened", trying again every 10 ms for about five seconds. Too
 * few lines are returned as they are, so the caller's check fails.
 */
#include "tui/panel_support.hpp"

#include <chrono>
#include <sstream>
#include <thread>

namespace tessild::tui::panel_testing {

std::vector<std::string> opened(const app_testing::AppFixture& f, std::size_t count) {
  std::vector<std::string> lines;
  for (int i = 0; i < 500; ++i) {
    lines.clear();
    std::istringstream in(read_text(f.dir / "opened"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

}  // namespace tessild::tui::panel_testing
