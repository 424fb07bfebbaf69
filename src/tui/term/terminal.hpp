// The screen the panel draws on: the real terminal, or one in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "platform/tty.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/render.hpp"

namespace tessild::tui::term {

// Written when the terminal is taken (again after a stop): the alternate
// screen, cursor hidden, a paste marked as one.
inline constexpr std::string_view kEnterSequence = "\x1b[?1049h\x1b[?25l\x1b[?2004h";
// Written when it is given back (also for a stop): paste marking off,
// attributes reset, cursor shown, the normal screen again.
inline constexpr std::string_view kLeaveSequence = "\x1b[?2004l\x1b[0m\x1b[?25h\x1b[?1049l";

struct Size {
  std::uint16_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

class Screen {
 public:
  virtual ~Screen() = default;

  virtual Result<Size> size() = 0;
  // Builds a frame of the current size with `draw` and writes what changed
  // in one write (none when nothing changed).
  Status draw(const std::function<void(Frame&)>& draw);
  // Bytes meant for the terminal itself (such as a clipboard request),
  // written as they are between two frames.
  Status write_between_frames(std::string_view bytes) { return write(bytes); }
  // Gives the terminal back; later calls do nothing.
  virtual Status restore() { return {}; }

 protected:
  explicit Screen(ColorMode mode) : renderer_(mode) {}
  virtual Status write(std::string_view bytes) = 0;
  // True when what was drawn may be gone, so the next frame is drawn whole.
  virtual bool screen_lost() { return false; }
  const Renderer& renderer() const { return renderer_; }

 private:
  Renderer renderer_;
};

// Standard input and output, which must be one terminal, held raw on the
// alternate screen until restore() or destruction.
class Terminal final : public Screen {
 public:
  // "failed to initialize terminal: {}" when standard input and output are
  // not one terminal, TERM is unset or "dumb", or the mode cannot be set;
  // nothing is written then.
  static Result<std::unique_ptr<Terminal>> open();
  ~Terminal() override;

  Result<Size> size() override;
  // A failure is also printed on standard error as "Failed to restore
  // terminal: {}".
  Status restore() override;

 protected:
  Status write(std::string_view bytes) override;
  // After a stop and continue the alternate screen was entered afresh.
  bool screen_lost() override;

 private:
  Terminal(ColorMode mode, platform::RawMode raw)
      : Screen(mode), raw_(std::move(raw)), continued_(platform::tty_continued_count()) {}
  std::optional<platform::RawMode> raw_;
  std::uint64_t continued_;
};

}  // namespace tessild::tui::term
