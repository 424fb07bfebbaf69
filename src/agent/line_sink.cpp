/*
 * Maps a line direction to its fixed text; a value outside the enumerators falls through to
 * "Stdin".
 */
#include "agent/line_sink.hpp"

namespace tessild::agent {

std::string_view line_direction_name(LineDirection direction) {
  switch (direction) {
    case LineDirection::Stdin:
      return "Stdin";
    case LineDirection::Stdout:
      return "Stdout";
    case LineDirection::Stderr:
      return "Stderr";
  }
  return "Stdin";
}

}  // namespace tessild::agent
