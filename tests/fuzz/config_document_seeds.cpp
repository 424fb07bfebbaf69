// Writes the configuration tests' TOML files into a directory, one file
// each, as the document editor's fuzz target's seeds.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/toml_corpus.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // A seed dropped from the tests leaves no stale file behind.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  int n = 0;
  for (const char* text : tessild::config::test::toml_corpus) {
    std::ofstream out(dir / ("seed_" + std::to_string(n++)), std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write seeds into %s\n", argv[1]);
      return 1;
    }
  }
  return 0;
}
