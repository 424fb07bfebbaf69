/*
 * Cuts a byte stream into plain and pasted pieces at the paste markers, which are themselves left
 * out. A marker may be split between two feeds, so a tail that could begin one is held and put
 * before the next bytes.
 */
#include "tui/term/paste.hpp"

#include <algorithm>
#include <utility>

namespace tessild::tui::term {
namespace {

// Length of the longest end of `data` that begins `marker` (never all of it).
std::size_t partial_marker(std::string_view data, std::string_view marker) {
  // For "ab" and the first four bytes of a marker this returns 4.
  for (std::size_t n = std::min(data.size(), marker.size() - 1); n > 0; --n)
    if (marker.starts_with(data.substr(data.size() - n))) return n;
  return 0;
}

}  // namespace

std::vector<PasteSplitter::Piece> PasteSplitter::feed(std::string_view bytes) {
  std::vector<Piece> out;
  std::string data = std::exchange(held_, {});
  data.append(bytes);
  std::string_view rest = data;
  auto add_paste_bytes = [&](std::string_view part) {
    // The text never outgrows the limit, so this cannot wrap; bytes past it are dropped while the
    // paste stays open.
    std::size_t room = kMaxPaste - paste_.size();
    paste_.append(part.substr(0, std::min(room, part.size())));
  };
  while (!rest.empty()) {
    const std::string_view marker = in_paste_ ? kPasteEnd : kPasteStart;
    const std::size_t at = rest.find(marker);
    const std::size_t keep = at == std::string_view::npos ? partial_marker(rest, marker) : 0;
    const std::string_view before =
        rest.substr(0, at == std::string_view::npos ? rest.size() - keep : at);
    if (in_paste_) {
      add_paste_bytes(before);
    } else if (!before.empty()) {
      out.push_back({false, std::string(before)});
    }
    if (at == std::string_view::npos) {
      held_ = std::string(rest.substr(rest.size() - keep));
      break;
    }
    if (in_paste_) out.push_back({true, std::exchange(paste_, {})});
    in_paste_ = !in_paste_;
    rest.remove_prefix(at + marker.size());
  }
  return out;
}

std::string PasteSplitter::flush() {
  // Inside a paste the held bytes stay, as they may yet complete the end marker.
  if (in_paste_) return {};
  return std::exchange(held_, {});
}

}  // namespace tessild::tui::term
