#include "update/release_version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessild::update {

void PrintTo(const ReleaseVersion& v, std::ostream* os) {
  *os << to_string(v);
}

namespace {

using V = ReleaseVersion;

TEST(ReleaseVersion, ParsesTags) {
  struct Case {
    std::string tag;
    std::optional<V> version;
  };
  const std::vector<Case> cases = {
      {"v2026.11.10.1", V{2026, 11, 10, 1}},
      {"v2026.11.10", V{2026, 11, 10, 0}},
      {"v2026.01.05", V{2026, 1, 5, 0}},
      {"v2026.1.5", V{2026, 1, 5, 0}},
      {"v2026.1.5.00007", V{2026, 1, 5, 7}},
      {"v2026.1.1.65535", V{2026, 1, 1, 65535}},
      {"v0000.0.0", V{0, 0, 0, 0}},
      {"v2026.0.0", V{2026, 0, 0, 0}},
      {"v2026.13.40", V{2026, 13, 40, 0}},
      {"v2026.99.99.0", V{2026, 99, 99, 0}},
      // Builds that do not fit 16 bits, and too many digits.
      {"v2026.1.1.65536", std::nullopt},
      {"v2026.1.1.99999", std::nullopt},
      {"v2026.1.1.100000", std::nullopt},
      {"v26.1.1", std::nullopt},
      {"v20260.1.1", std::nullopt},
      {"v2026.100.1", std::nullopt},
      {"v2026.1.100", std::nullopt},
      {"v2026.1", std::nullopt},
      {"v2026.1.1.", std::nullopt},
      {"v2026.1.1.1.1", std::nullopt},
      {"2026.11.10.1", std::nullopt},
      {"V2026.11.10.1", std::nullopt},
      {" v2026.11.10.1", std::nullopt},
      {"v2026.11.10.1 ", std::nullopt},
      {"v2026.11.10.1\n", std::nullopt},
      {"v2026.11.10.1.partial", std::nullopt},
      {"v2026.+1.10", std::nullopt},
      {"v2026.١.1", std::nullopt},  // an Arabic-Indic digit one
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_version_tag(c.tag), c.version) << '"' << c.tag << '"';
  }
}

TEST(ReleaseVersion, PrintsWithEveryField) {
  EXPECT_EQ(to_string(V{2026, 11, 10, 1}), "v2026.11.10.1");
  EXPECT_EQ(to_string(V{2026, 1, 5, 0}), "v2026.1.5.0");
  EXPECT_EQ(fmt::format("{}", V{0, 0, 0, 65535}), "v0.0.0.65535");
  EXPECT_EQ(to_string(*parse_version_tag("v2026.01.05")), "v2026.1.5.0");
  EXPECT_EQ(to_string(*parse_version_tag(kCurrentVersion)), kCurrentVersion);
  EXPECT_EQ(*parse_version_tag(kCurrentVersion), (V{2026, 11, 10, 1}));
}

TEST(ReleaseVersion, OrdersFieldByFieldAsNumbers) {
  // Each pair: older, newer.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"v2026.12.31.9", "v2027.1.1"},      {"v2026.11.30", "v2026.12.1"},
      {"v2026.11.10.1", "v2026.11.10.2"},  {"v2026.11.10", "v2026.11.10.1"},
      {"v2026.2.1", "v2026.11.10"},        {"v2026.11.9.65535", "v2026.11.10"},
      {"v2026.11.10.9", "v2026.11.10.10"},
  };
  for (const auto& [older, newer] : pairs) {
    auto a = *parse_version_tag(older);
    auto b = *parse_version_tag(newer);
    EXPECT_LT(a, b) << older << " < " << newer;
    EXPECT_GT(b, a) << newer << " > " << older;
    EXPECT_NE(a, b);
  }
  auto with_zero = *parse_version_tag("v2026.11.10.0");
  auto without = *parse_version_tag("v2026.11.10");
  EXPECT_EQ(with_zero, without);
  EXPECT_FALSE(with_zero < without);
  EXPECT_FALSE(with_zero > without);
}

}  // namespace
}  // namespace tessild::update
