#include "config/toml_scan.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

#include "base/text.hpp"
#include "config/token_form.hpp"
#include "config/toml_lexer.hpp"

namespace tessild::config {
namespace {

// What a key or string reads as, gathered while walking over it: its ASCII
// letters and digits in lower case (enough to tell a secret key), and its
// first bytes (enough to tell a token). Fixed buffers: this runs over every
// byte of every key and string. A walk that only counts depth reads nothing.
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
  // As the key decodes: a secret spelled with \b, \f or \r stays a secret.
  void add_escape(char letter) { add_byte(escaped_char(letter).value_or(letter)); }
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

// What a walk that only counts depth reads: the extent alone.
struct Unread : NoText {
  bool secret() const { return false; }
  bool token_like() const { return false; }
};

template <class Sink>
class Scanner {
  using Reading = std::conditional_t<Sink::reads_text, config::Reading, Unread>;

 public:
  Scanner(std::string_view text, Sink& sink) : lex_(text), sink_(sink) {}

  void run() {
    lex_.skip_byte_order_mark();
    while (!lex_.at_end() && !stopped_) statement();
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

  // A key with an escape TOML lacks decodes to no key at all, and either
  // reading of the escape could hide a secret, so it is taken for one.
  static bool reads_as_secret(const TomlToken& key, const Reading& reading) {
    return !key.valid_escapes || reading.secret();
  }

  void emit(TomlSpan::Kind kind, const TomlToken& token, bool secret, bool token_like) {
    if (!stopped_ && !sink_.span(TomlSpan{kind, token.begin, token.end, secret, token_like}))
      stopped_ = true;
  }
  bool deep_enough_to_stop(std::size_t at_byte, std::size_t depth) {
    if (!stopped_ && !sink_.depth(at_byte, depth)) stopped_ = true;
    return stopped_;
  }

  void statement() {
    lex_.skip_blanks();
    if (lex_.at_end()) return;
    const char c = lex_.peek();
    if (c == '\n' || c == '\r') {
      lex_.advance();
    } else if (c == '#') {
      comment();
    } else if (c == '[') {
      header();
      end_of_line();
    } else if (TomlLexer::starts_key(c)) {
      top_level_pair();
      end_of_line();
    } else {
      lex_.advance();  // nothing starts here; go on from the next byte
    }
  }

  // Whatever else is left on the line is read as a new statement.
  void end_of_line() {
    lex_.skip_blanks();
    if (lex_.at('#')) comment();
  }

  void comment() { emit(TomlSpan::Kind::Comment, lex_.comment(), false, false); }

  void header() {
    const bool array = lex_.open_header();
    lex_.skip_blanks();
    // A header part may name an array of tables, which adds a level.
    KeyRead key = this->key(0, false, 2);
    if (!key.ok) return;
    table_depth_ = key.depth;
    table_secret_ = key.secret;
    lex_.skip_blanks();
    lex_.close_header(array);
  }

  void top_level_pair() {
    KeyRead key = this->key(table_depth_, table_secret_, 1);
    if (!key.ok) {
      lex_.advance();
      return;
    }
    if (!lex_.equals()) return;
    if (!lex_.at_end()) value(key.depth, key.secret);
  }

  // A dotted key; each part adds `weight` to the depth.
  KeyRead key(std::size_t depth, bool secret, std::size_t weight) {
    KeyRead read{depth, secret};
    do {
      const std::size_t part_at = lex_.pos();
      Reading reading;
      const std::optional<TomlToken> part = lex_.key_part(reading);
      if (!part) return read;
      read.depth += weight;
      read.secret = read.secret || reads_as_secret(*part, reading);
      emit(TomlSpan::Kind::Key, *part, read.secret, reading.token_like());
      if (deep_enough_to_stop(part_at, read.depth)) return read;
      read.ok = true;
    } while (lex_.dot());
    return read;
  }

  // One value; a container is walked to its end here, without recursion.
  void value(std::size_t depth, bool secret) {
    const std::size_t base = stack_.size();
    value_start(depth, secret);
    while (stack_.size() > base && !stopped_) {
      const Frame frame = stack_.back();
      skip_space_in_container();
      if (lex_.at_end()) break;
      const char c = lex_.peek();
      if (c == (frame.inline_table ? '}' : ']')) {
        lex_.advance();
        stack_.pop_back();
      } else if (c == ',') {
        lex_.advance();
      } else if (!frame.inline_table) {
        value_start(frame.depth + 1, frame.secret);
      } else if (!TomlLexer::starts_key(c)) {
        lex_.advance();
      } else {
        KeyRead key = this->key(frame.depth, frame.secret, 1);
        if (!key.ok || !lex_.equals()) continue;
        if (!lex_.at_end()) value_start(key.depth, key.secret);
      }
    }
    stack_.resize(base);
  }

  void skip_space_in_container() {
    for (;;) {
      lex_.skip_blanks();
      if (lex_.at_line_end()) {
        lex_.advance(lex_.line_end_size());
      } else if (lex_.at('#')) {
        comment();
      } else {
        return;
      }
    }
  }

  void value_start(std::size_t depth, bool secret) {
    if (deep_enough_to_stop(lex_.pos(), depth)) return;
    const char c = lex_.peek();
    if (c == '[' || c == '{') {
      lex_.advance();
      stack_.push_back(Frame{c == '{', depth, secret});
    } else if (c == '"' || c == '\'') {
      string(secret);
    } else {
      bare(secret);
    }
  }

  void string(bool secret) {
    Reading reading;
    const TomlToken token = lex_.string(reading);
    // A string followed by an equals sign was a key after all.
    const std::size_t after = lex_.pos();
    lex_.skip_blanks();
    if (lex_.at('=')) secret = secret || reads_as_secret(token, reading);
    lex_.seek(after);
    emit(TomlSpan::Kind::String, token, secret, reading.token_like());
  }

  void bare(bool secret) {
    const TomlToken token = lex_.bare_value();
    if (token.end == token.begin) {
      lex_.advance();  // a stray delimiter where a value belongs
      return;
    }
    Reading reading;
    for (char c : lex_.text().substr(token.begin, token.end - token.begin)) reading.add_byte(c);
    // No bare value reads as a secret key; one that does is a key out of
    // place, and its line is treated as a secret's.
    emit(TomlSpan::Kind::Bare, token, secret || reading.secret(), reading.token_like());
  }

  TomlLexer lex_;
  Sink& sink_;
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
  Reading reading;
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
