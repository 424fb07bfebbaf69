// Without libFuzzer: runs the fuzz target over the seed corpus and then over
// a bounded number of deterministic mutations of it, so the default build
// exercises the same entry point under the sanitizers.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if TESSILD_REPLAY_RECORD_TYPES
#include "fuzz/fuzz_input.hpp"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const std::string* current = nullptr;

// A target that aborts leaves its input in replay-crash-input, as
// libFuzzer leaves a crash file.
extern "C" void keep_crash_input(int) {
  if (std::FILE* f = current ? std::fopen("replay-crash-input", "wb") : nullptr) {
    std::fwrite(current->data(), 1, current->size(), f);
    std::fclose(f);
  }
  std::signal(SIGABRT, SIG_DFL);
}

void run(const std::string& s) {
  current = &s;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  current = nullptr;
}

// What an input carries after what picks its case: for the record
// readers the type line or the first byte, else the first byte.
std::string text_of(const std::string& s) {
#if TESSILD_REPLAY_RECORD_TYPES
  return std::string(tessild::fuzz::pick(tessild::fuzz::registry(), s).text);
#else
  return s.empty() ? s : s.substr(1);
#endif
}

std::string mutate(std::string s, const std::vector<std::string>& seeds, std::mt19937& rng) {
  static const std::string tokens[] = {
      "{",    "}",   "[",    "]", ",", ":",  "\"",
      "\\",   "\\u", "null", "-", "0", "1e", "9999999999999999999999",
      "\xff", "\xc3"};
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < edits; ++k) {
    std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng());
        break;
      case 1:
        if (at < s.size()) s.erase(at, 1 + rng() % 4);
        break;
      case 2:
        s.insert(at, tokens[rng() % std::size(tokens)]);
        break;
      case 3: {
        const auto& other = seeds[rng() % seeds.size()];
        if (other.size() > 1) s.insert(at, other.substr(1 + rng() % (other.size() - 1)));
        break;
      }
      default:
        // Another case (for the record readers a type or path), picked by
        // the first byte.
        s = static_cast<char>(rng()) + text_of(s);
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " CORPUS_DIR [ITERATIONS]\n";
    return 2;
  }
  std::signal(SIGABRT, keep_crash_input);
  std::vector<std::string> seeds;
  for (const auto& f : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream in(f.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (seeds.empty()) return 2;
  long iterations = argc > 2 ? std::atol(argv[2]) : 20000;
  for (const auto& s : seeds) {
    run(s);
    // Its text under every first byte: every type and path, or case.
    const std::string text = text_of(s);
    for (int first = 0; first < 256; ++first) run(static_cast<char>(first) + text);
  }
  std::mt19937 rng(12345);
  for (long i = 0; i < iterations; ++i) run(mutate(seeds[rng() % seeds.size()], seeds, rng));
  std::cout << "ran " << seeds.size() << " seeds and " << iterations << " mutations\n";
  return 0;
}
