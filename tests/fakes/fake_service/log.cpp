/*
 * Builds the log's lines and writes them unbuffered to descriptor 1, so a reader sees each event
 * once `emit` returns.
 */
#include "log.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/text.hpp"
#include "codec.hpp"

namespace fake_service {

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void emit(const nlohmann::ordered_json& event) {
  std::string line;
  if (event.is_object() && !event.contains("ns")) {
    // The caller's event is const, so the time goes into a copy.
    nlohmann::ordered_json stamped = event;
    stamped["ns"] = monotonic_ns();
    line = stamped.dump() + "\n";
  } else {
    line = event.dump() + "\n";
  }
  std::string_view rest = line;
  while (!rest.empty()) {
    // A write may take only part of the line, so the loop sends what is left.
    ssize_t n = ::write(1, rest.data(), rest.size());
    if (n <= 0) std::exit(3);  // nobody reads the log any more
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// dump() throws on a string that is not UTF-8, hence the base64 form.
void put_bytes(nlohmann::ordered_json& event, std::string_view name, std::string_view bytes) {
  if (tessild::text::is_valid_utf8(bytes))
    event[std::string(name)] = std::string(bytes);
  else
    event[std::string(name) + "_b64"] = base64_encode(bytes);
}

}  // namespace fake_service
