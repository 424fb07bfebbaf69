// The shape most libraries' errors share: a failure of a fixed sort, the
// sentence an operator reads, and the system's error behind it where there
// is one.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/report.hpp"

namespace tessild {

// `Sorts` holds the `enum class Kind` and the `type_name` of reports.
template <class Sorts>
class KindedError {
 public:
  using Kind = typename Sorts::Kind;
  static constexpr std::string_view type_name = Sorts::type_name;

  KindedError(Kind kind, std::string message, std::error_code code = {})
      : kind_(kind), message_(std::move(message)), code_(code) {}

  Kind kind() const { return kind_; }
  const std::string& what() const { return message_; }
  // The system's error, for the kinds that have one.
  std::error_code code() const { return code_; }
  Report report() const { return Report(message_, std::string(type_name)); }

 private:
  Kind kind_;
  std::string message_;
  std::error_code code_;
};

}  // namespace tessild
