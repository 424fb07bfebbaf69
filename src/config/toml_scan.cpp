#include "config/toml_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "config/token_form.hpp"

namespace tessild::config {
namespace {

// Bytes of non-ASCII characters count too: the walk must not lose a key
// that some reader would take, such as one behind a stray byte-order mark.
constexpr std::array<bool, 256> kBareKeyBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] =
        text::is_ascii_alphanumeric(static_cast<char>(c)) || c == '_' || c == '-' || c >= 0x80;
  return table;
}();

bool is_bare_key_byte(char c) {
  return kBareKeyBytes[static_cast<unsigned char>(c)];
}

// The bytes where a string's walk must look closer.
constexpr std::array<bool, 256> stops_of(std::string_view bytes) {
  std::array<bool, 256> table{};
  for (char c : bytes) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr auto kBasicStringStops = stops_of("\"\\\r\n");
constexpr auto kLiteralStringStops = stops_of("'\r\n");

bool starts_key(char c) {
  return is_bare_key_byte(c) || c == '"' || c == '\'';
}

// What a key or string reads as, gathered while walking over it: its ASCII
// letters and digits in lower case (enough to tell a secret key), and its
// first bytes (enough to tell a token). Fixed buffers: this runs over every
// byte of every key and string. A walk that only counts depth reads nothing.
template <bool Active = true>
class Reading {
 public:
  void add_byte(char c) {
    if (head_size_ < head_.size()) head_[head_size_++] = c;
    c = text::ascii_lower(c);
    if (text::is_ascii_lower(c) || text::is_ascii_digit(c)) {
      if (letters_size_ < letters_.size()) letters_[letters_size_] = c;
      ++letters_size_;
    }
  }
  void add_code_point(std::uint32_t cp) {
    // Only the head keeps non-ASCII text; its exact bytes do not matter.
    add_byte(cp < 0x80 ? static_cast<char>(cp) : '\x80');
  }
  // Nothing more can change what it reads as.
  bool settled() const { return head_size_ == head_.size() && letters_size_ > letters_.size(); }
  bool secret() const {
    const std::string_view letters(letters_.data(), std::min(letters_size_, letters_.size()));
    return letters_size_ <= letters_.size() && (letters == "token" || letters == "credentials");
  }
  bool token_like() const {
    static const std::string_view prefix = service_token_prefix();
    return std::string_view(head_.data(), head_size_) == prefix;
  }

 private:
  std::array<char, 11> letters_{};  // "credentials" is the longest
  std::size_t letters_size_ = 0;
  std::array<char, 5> head_{};  // the prefix's length, which the build checks
  std::size_t head_size_ = 0;
};

template <>
class Reading<false> {
 public:
  void add_byte(char) {}
  void add_code_point(std::uint32_t) {}
  bool settled() const { return true; }
  bool secret() const { return false; }
  bool token_like() const { return false; }
};

template <class Sink>
class Scanner {
  using Reading = config::Reading<Sink::reads_text>;

 public:
  Scanner(std::string_view text, Sink& sink) : s_(text), sink_(sink) {}

  void run() {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    while (!at_end() && !stopped_) statement();
  }

 private:
  struct Frame {
    bool inline_table;
    std::size_t depth;
    bool secret;
  };
  struct KeyRead {
    std::size_t depth;
    bool secret;
    bool ok = false;
  };

  bool at_end() const { return i_ >= s_.size(); }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool at(std::string_view t) const { return i_ <= s_.size() && s_.substr(i_).starts_with(t); }
  bool at_line_end() const { return at('\n') || at("\r\n"); }

  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }

  void emit(TomlSpan::Kind kind, std::size_t begin, std::size_t end, bool secret, bool token_like) {
    if (!stopped_ && !sink_.span(TomlSpan{kind, begin, end, secret, token_like})) stopped_ = true;
  }
  bool deep_enough_to_stop(std::size_t at_byte, std::size_t depth) {
    if (!stopped_ && !sink_.depth(at_byte, depth)) stopped_ = true;
    return stopped_;
  }

  void statement() {
    skip_blanks();
    if (at_end()) return;
    const char c = s_[i_];
    if (c == '\n' || c == '\r') {
      ++i_;
    } else if (c == '#') {
      comment();
    } else if (c == '[') {
      header();
      end_of_line();
    } else if (starts_key(c)) {
      top_level_pair();
      end_of_line();
    } else {
      ++i_;  // nothing starts here; go on from the next byte
    }
  }

  // Whatever else is left on the line is read as a new statement.
  void end_of_line() {
    skip_blanks();
    if (at('#')) comment();
  }

  void comment() {
    const std::size_t begin = ++i_;
    i_ = std::min(s_.find('\n', i_), s_.size());
    if (i_ > begin && s_[i_ - 1] == '\r' && i_ < s_.size()) --i_;
    emit(TomlSpan::Kind::Comment, begin, i_, false, false);
  }

  // Moves over bytes that are none of `stops` once the reading is settled,
  // which is where most of a long string's bytes go.
  void skip_settled(const Reading& reading, const std::array<bool, 256>& stops) {
    if (!reading.settled()) return;
    while (i_ < s_.size() && !stops[static_cast<unsigned char>(s_[i_])]) ++i_;
  }

  void header() {
    const bool array = at("[[");
    i_ += array ? 2 : 1;
    skip_blanks();
    // A header part may name an array of tables, which adds a level.
    KeyRead key = this->key(0, false, 2);
    if (!key.ok) return;
    table_depth_ = key.depth;
    table_secret_ = key.secret;
    skip_blanks();
    if (at(array ? "]]" : "]")) i_ += array ? 2 : 1;
  }

  void top_level_pair() {
    KeyRead key = this->key(table_depth_, table_secret_, 1);
    if (!key.ok) {
      ++i_;
      return;
    }
    skip_blanks();
    if (!at('=')) return;
    ++i_;
    skip_blanks();
    if (!at_end()) value(key.depth, key.secret);
  }

  // A dotted key; each part adds `weight` to the depth.
  KeyRead key(std::size_t depth, bool secret, std::size_t weight) {
    KeyRead read{depth, secret};
    for (;;) {
      const std::size_t part_at = i_;
      Reading reading;
      std::size_t begin = i_, end = i_;
      if (!simple_key(reading, begin, end)) return read;
      read.depth += weight;
      read.secret = read.secret || reading.secret();
      emit(TomlSpan::Kind::Key, begin, end, read.secret, reading.token_like());
      if (deep_enough_to_stop(part_at, read.depth)) return read;
      read.ok = true;
      const std::size_t before_dot = i_;
      skip_blanks();
      if (!at('.')) {
        i_ = before_dot;
        return read;
      }
      ++i_;
      skip_blanks();
    }
  }

  bool simple_key(Reading& reading, std::size_t& begin, std::size_t& end) {
    if (at('"') || at('\'')) {
      const char quote = s_[i_++];
      begin = i_;
      if (quote == '"')
        basic_text(reading, false);
      else
        literal_text(reading, false);
      end = i_;
      if (at(quote)) ++i_;
      return true;
    }
    begin = i_;
    while (!at_end() && is_bare_key_byte(s_[i_])) reading.add_byte(s_[i_++]);
    end = i_;
    return end > begin;
  }

  // One value; a container is walked to its end here, without recursion.
  void value(std::size_t depth, bool secret) {
    const std::size_t base = stack_.size();
    value_start(depth, secret);
    while (stack_.size() > base && !stopped_) {
      const Frame frame = stack_.back();
      skip_space_in_container();
      if (at_end()) break;
      const char c = s_[i_];
      if (c == (frame.inline_table ? '}' : ']')) {
        ++i_;
        stack_.pop_back();
      } else if (c == ',') {
        ++i_;
      } else if (!frame.inline_table) {
        value_start(frame.depth + 1, frame.secret);
      } else if (!starts_key(c)) {
        ++i_;
      } else {
        KeyRead key = this->key(frame.depth, frame.secret, 1);
        skip_blanks();
        if (!key.ok || !at('=')) continue;
        ++i_;
        skip_blanks();
        if (!at_end()) value_start(key.depth, key.secret);
      }
    }
    stack_.resize(base);
  }

  void skip_space_in_container() {
    for (;;) {
      skip_blanks();
      if (at_line_end()) {
        i_ += at('\r') ? 2 : 1;
      } else if (at('#')) {
        comment();
      } else {
        return;
      }
    }
  }

  void value_start(std::size_t depth, bool secret) {
    if (deep_enough_to_stop(i_, depth)) return;
    const char c = s_[i_];
    if (c == '[' || c == '{') {
      ++i_;
      stack_.push_back(Frame{c == '{', depth, secret});
    } else if (c == '"' || c == '\'') {
      string(secret);
    } else {
      bare(secret);
    }
  }

  void string(bool secret) {
    const char quote = s_[i_];
    const bool multi = at(std::string(3, quote));
    i_ += multi ? 3 : 1;
    const std::size_t begin = i_;
    Reading reading;
    if (quote == '"')
      basic_text(reading, multi);
    else
      literal_text(reading, multi);
    std::size_t end = i_;
    if (multi && at(std::string(3, quote))) {
      i_ += 3;
      // Up to two more quotes belong to the content.
      for (int extra = 0; extra < 2 && at(quote); ++extra) ++i_, ++end;
    } else if (!multi && at(quote)) {
      ++i_;
    }
    // A string followed by an equals sign was a key after all.
    const std::size_t after = i_;
    skip_blanks();
    if (at('=')) secret = secret || reading.secret();
    i_ = after;
    emit(TomlSpan::Kind::String, begin, end, secret, reading.token_like());
  }

  // Walks to the closing quote (not past it), or to the line's end for a
  // single-line string that does not close.
  void basic_text(Reading& reading, bool multi) {
    bool first = true;
    while (!at_end()) {
      skip_settled(reading, kBasicStringStops);
      if (at_end()) return;
      if (multi ? at("\"\"\"") : (at('"') || at_line_end())) return;
      const char c = s_[i_];
      if (multi && first && at_line_end()) {
        i_ += at('\r') ? 2 : 1;  // a newline right after the quotes is no content
        first = false;
        continue;
      }
      first = false;
      if (c != '\\') {
        reading.add_byte(c);
        ++i_;
        continue;
      }
      ++i_;
      if (at_end()) return;
      const char e = s_[i_];
      if (e == 'u' || e == 'U') {
        const std::size_t digits = e == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        std::size_t k = 1;
        for (; k <= digits && i_ + k < s_.size() && text::hex_value(s_[i_ + k]) >= 0; ++k)
          cp = cp << 4 | static_cast<std::uint32_t>(text::hex_value(s_[i_ + k]));
        reading.add_code_point(cp);
        i_ += k;
      } else if (multi && (e == ' ' || e == '\t' || e == '\n' || e == '\r')) {
        // A line-ending backslash swallows the white space that follows.
        while (at(' ') || at('\t') || at('\n') || at('\r')) ++i_;
      } else {
        const char decoded = e == 'n' ? '\n' : e == 't' ? '\t' : e;
        reading.add_byte(decoded);
        ++i_;
      }
    }
  }

  void literal_text(Reading& reading, bool multi) {
    bool first = true;
    while (!at_end()) {
      skip_settled(reading, kLiteralStringStops);
      if (at_end()) return;
      if (multi ? at("'''") : (at('\'') || at_line_end())) return;
      if (multi && first && at_line_end()) {
        i_ += at('\r') ? 2 : 1;
        first = false;
        continue;
      }
      first = false;
      reading.add_byte(s_[i_++]);
    }
  }

  void bare(bool secret) {
    auto delimiter = [](char c) {
      return c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '[' || c == '{' ||
             c == '#' || c == '\n' || c == '\r' || c == '=' || c == '"' || c == '\'';
    };
    const std::size_t begin = i_;
    while (!at_end() && !delimiter(s_[i_])) ++i_;
    // A local date, a blank and a time make one date-time.
    const std::string_view word = s_.substr(begin, i_ - begin);
    if (word.size() == 10 && word[4] == '-' && word[7] == '-' && at(' ') && i_ + 2 < s_.size() &&
        text::is_ascii_digit(s_[i_ + 1]) && text::is_ascii_digit(s_[i_ + 2])) {
      ++i_;
      while (!at_end() && !delimiter(s_[i_])) ++i_;
    }
    if (i_ == begin) {
      ++i_;  // a stray delimiter where a value belongs
      return;
    }
    Reading reading;
    for (char c : s_.substr(begin, i_ - begin)) reading.add_byte(c);
    // No bare value reads as a secret key; one that does is a key out of
    // place, and its line is treated as a secret's.
    emit(TomlSpan::Kind::Bare, begin, i_, secret || reading.secret(), reading.token_like());
  }

  std::string_view s_;
  Sink& sink_;
  std::size_t i_ = 0;
  bool stopped_ = false;
  std::size_t table_depth_ = 0;
  bool table_secret_ = false;
  std::vector<Frame> stack_;
};

struct NestingSink {
  static constexpr bool reads_text = false;
  std::optional<std::size_t> excess;
  bool depth(std::size_t at, std::size_t depth) {
    if (depth <= kMaxTomlDepth) return true;
    excess = at;
    return false;
  }
  bool span(const TomlSpan&) { return true; }
};

struct LineSink {
  static constexpr bool reads_text = true;
  std::size_t line_begin, line_end, window_begin, window_end;
  LineSpans out;
  bool depth(std::size_t, std::size_t) { return true; }
  // Whether the span has text in [begin, end), or is an empty one there.
  static bool meets(const TomlSpan& span, std::size_t begin, std::size_t end) {
    if (span.begin == span.end) return span.begin >= begin && span.begin <= end;
    return span.begin < end && span.end > begin;
  }
  bool span(const TomlSpan& span) {
    if (span.begin > line_end) return false;
    if (!meets(span, line_begin, line_end)) return true;
    if (span.secret) out.secret = true;
    if (meets(span, window_begin, window_end)) out.in_window.push_back(span);
    return true;
  }
};

}  // namespace

std::optional<std::size_t> find_excess_nesting(std::string_view text) {
  NestingSink sink;
  Scanner(text, sink).run();
  return sink.excess;
}

bool is_secret_key(std::string_view decoded_key) {
  Reading<> reading;
  for (char c : decoded_key) reading.add_byte(c);
  return reading.secret();
}

LineSpans scan_line(std::string_view text, std::size_t line_begin, std::size_t line_end,
                    std::size_t window_begin, std::size_t window_end) {
  LineSink sink{line_begin, line_end, window_begin, window_end, {}};
  Scanner(text, sink).run();
  return std::move(sink.out);
}

}  // namespace tessild::config
