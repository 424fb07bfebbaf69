// Loading a configuration file of the size and shape operators have, by the
// loader and by the editor.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_form.hpp"
#include "config/load.hpp"

namespace {

// Writes this text to a file in a fresh temporary directory, then times repeated loads of that
// path, once through load_config and once through load_config_form. Each benchmark owns its own
// ConfigFile, made before the timed loop and removed after it. A load that fails marks the run as
// an error, so the time of an early failure is not reported as a result.
constexpr std::string_view kTypical =
    "# tessild configuration. Pairing adds a bearer token here; keep this file private.\n"
    "# Name, ownership, and permission bypass are set on the web at\n"
    "# Settings \u2192 Machines.\n"
    "\n"
    "# Development overrides; every key defaults to production.\n"
    "# [tessil]\n"
    "# api_url = \"https://api.tessil.example/agent-harness\"\n"
    "# storage_url = \"https://api.tessil.example/storage\"\n"
    "# web_url = \"https://app.tessil.example/app\"\n"
    "\n"
    "[harness]\n"
    "command = \"npx\"\n"
    "args = [\"-y\", \"@zed-industries/claude-code-acp\", \"--verbose\"]\n"
    "env = { CLAUDE_CODE_EXECUTABLE = \"/usr/local/bin/claude\", NODE_OPTIONS = \"\" }\n"
    "\n"
    "[workspace]\n"
    "path = \"/home/operator/work\"\n"
    "repo_url = \"https://github.com/example/project\"\n"
    "\n"
    "[trovik]\n"
    "model = \"opus\"\n"
    "arguments = [\"--focus\", \"--quiet\"]\n"
    "focus = false\n"
    "\n"
    "[update]\n"
    "auto = true\n"
    "\n"
    "[credentials]\n"
    "harness_id = \"67e55044-10b1-426f-9247-bb680e5fe0c8\"\n"
    "token = \"tshk_0123456789abcdefghijklmnopqrstuvwxyz\"\n";

class ConfigFile {
 public:
  ConfigFile() {
    // mkdtemp() replaces the six X's in place, so it needs a writable buffer and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessild-bench-XXXXXX");
    dir_ = ::mkdtemp(pattern.data());
    // The stream is a temporary: it closes at the end of this statement, and the text is on file
    // before the first load.
    std::ofstream(path(), std::ios::binary) << kTypical;
  }
  ~ConfigFile() {
    std::error_code ec;
    // The overload with an error code reports a failed removal there and doesn't throw it out of
    // the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path path() const { return dir_ / "tessild.toml"; }

 private:
  std::filesystem::path dir_;
};

void BM_LoadConfig(benchmark::State& state) {
  ConfigFile file;
  for (auto _ : state) {
    auto config = tessild::config::load_config(file.path());
    if (!config) state.SkipWithError("the configuration did not load");
    // Keeps the otherwise unused result from being optimized away.
    benchmark::DoNotOptimize(config);
  }
}
BENCHMARK(BM_LoadConfig);

void BM_LoadConfigForm(benchmark::State& state) {
  ConfigFile file;
  for (auto _ : state) {
    auto form = tessild::config::load_config_form(file.path());
    if (!form) state.SkipWithError("the configuration did not parse");
    benchmark::DoNotOptimize(form);
  }
}
BENCHMARK(BM_LoadConfigForm);

}  // namespace
