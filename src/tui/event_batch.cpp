#include "tui/event_batch.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "tui/text_input.hpp"

namespace tessild::tui {

bool is_interrupt(const term::Event& event) {
  const auto* key = std::get_if<term::KeyEvent>(&event);
  return key && key->kind == term::KeyKind::Press && key->ctrl && key->is_char(U'c');
}

std::string_view paste_notice(const term::PasteNotice& notice) {
  switch (notice.state) {
    case term::PasteNotice::State::Receiving:
      return "receiving a paste \u2014 Esc drops it";
    case term::PasteNotice::State::Ended:
      return "paste ended";
    case term::PasteNotice::State::Dropped:
      return "paste dropped";
  }
  return {};
}

bool EventBatch::interrupted() const {
  return std::ranges::any_of(events_, is_interrupt);
}

std::optional<BatchStep> EventBatch::next(bool input_open) {
  for (;;) {
    if (typing_pos_ < typing_.size()) {
      if (input_open) {
        BatchStep rest{BatchStep::Kind::Text, {}, typing_.substr(typing_pos_)};
        typing_ = {};
        typing_pos_ = 0;
        return rest;
      }
      const char32_t c = text::next_char_lossy(typing_, typing_pos_);
      return BatchStep{BatchStep::Kind::Key,
                       term::KeyEvent{term::KeyCode::character(c), text::is_upper_case(c)},
                       {}};
    }
    typing_ = {};
    typing_pos_ = 0;
    if (next_ >= events_.size()) return std::nullopt;
    const term::Event& event = events_[next_];
    if (const auto* paste = std::get_if<term::Paste>(&event)) {
      ++next_;
      if (input_open) return BatchStep{BatchStep::Kind::Paste, {}, paste->text};
      return BatchStep{};
    }
    if (const auto* notice = std::get_if<term::PasteNotice>(&event)) {
      ++next_;
      return BatchStep{BatchStep::Kind::Notice, {}, paste_notice(*notice)};
    }
    const auto* typed = std::get_if<term::Typed>(&event);
    if (typed && !input_open) {
      ++next_;
      typing_ = typed->text;
      continue;
    }
    const auto* key = std::get_if<term::KeyEvent>(&event);
    if (!key && !typed) {
      ++next_;
      return BatchStep{};
    }
    if (input_open) {
      run_.clear();
      const std::size_t after = typed_run(events_, next_, run_);
      if (!run_.empty()) {
        next_ = after;
        return BatchStep{BatchStep::Kind::Text, {}, run_};
      }
    }
    ++next_;
    if (key) return BatchStep{BatchStep::Kind::Key, *key, {}};
    return BatchStep{};
  }
}

}  // namespace tessild::tui
