// Bracketed pastes out of the terminal's input: what lies between the
// start and end markers is one paste, the rest goes to the key decoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessild::tui::term {

inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

class PasteSplitter {
 public:
  // Pastes beyond this are cut, so that an endless one cannot take all
  // memory.
  static constexpr std::size_t kMaxPaste = std::size_t{16} << 20;

  struct Piece {
    bool paste = false;  // a whole paste; otherwise bytes for the decoder
    std::string bytes;
    bool operator==(const Piece&) const = default;
  };

  // The pieces the bytes complete, in order. A possible start of a start
  // marker at the end is held back until more bytes come or flush().
  std::vector<Piece> feed(std::string_view bytes);
  // True when bytes are held back outside a paste: they may be a key (a
  // lone Esc), so wait a moment for more, then flush().
  bool holding() const { return !in_paste_ && !held_.empty(); }
  // The held bytes as decoder bytes.
  std::string flush();

 private:
  bool in_paste_ = false;
  std::string held_;
  std::string paste_;
};

}  // namespace tessild::tui::term
