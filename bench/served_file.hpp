// A paired file against the fake service as a serving core meets it, for
// the benchmarks that run the built program; the fake lives as long as it.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "support/fake_service.hpp"
#include "support/serving_scenario.hpp"
#include "support/temp_dir.hpp"

namespace tessild::bench {

struct ServedFile {
  test_support::TempDir dir;
  std::optional<test_support::FakeService> fake;
  std::filesystem::path config = dir / "tessild.toml";

  explicit ServedFile(test_support::Json rules = test_support::serving_core_rules()) {
    fake.emplace(TESSILD_FAKE_SERVICE,
                 test_support::FakeServiceOptions{test_support::Json{{"rules", std::move(rules)}}});
    std::filesystem::create_directories(dir / "ws");
    std::ofstream(config) << fmt::format(
        "[harness]\ncommand = '{}'\nargs = ['answer', 'initialize', '{{}}']\n\n"
        "[workspace]\npath = '{}'\n\n[tessil]\napi_url = '{}'\nstorage_url = '{}'\n"
        "web_url = '{}'\n\n[credentials]\nharness_id = '{}'\ntoken = '{}'\n",
        TESSILD_FAKE_ACP_AGENT, (dir / "ws").string(), fake->url("/api"), fake->url("/storage"),
        fake->url("/web"), test_support::kServedHarnessId,
        std::string(TESSILD_BENCH_TOKEN_PREFIX) + "bench_token");
  }
};

}  // namespace tessild::bench
