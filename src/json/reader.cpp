#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "json/scan.hpp"

namespace tessild::json {
namespace {

// The byte an escape's letter stands for; 'u' for \\u, 0 for no escape.
constexpr std::array<char, 256> kUnescape = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  t['u'] = 'u';
  return t;
}();

// Where the string whose escape starts at p ends: at its closing quote, or
// the end of the text. Every escape is shorter decoded than written, so the
// decoded string fits in the bytes before it. A quote closes the string
// when an even run of backslashes stands before it; the reader fails
// before any other quote (inside a \u escape, say), so only quotes are
// looked at, which text has far fewer of than escapes.
const char* string_bound(const char* p, const char* end) {
  for (;;) {
    const char* quote = scan::quote_stop(p, end);
    if (quote == end) return end;
    // The opening quote ends the run at the latest.
    const char* before = quote;
    while (before[-1] == '\\') --before;
    if ((quote - before) % 2 == 0) return quote;
    p = quote + 1;
  }
}

// Length of the well-formed UTF-8 sequence at p, or 0.
inline std::size_t utf8_sequence(const char* p, const char* end) {
  return text::sequence_length(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
}

// From p, past plain bytes and well-formed UTF-8 sequences (copied to `to`
// when Copy), to the first quote, backslash, control byte, malformed
// sequence or the end of the text. Scanning goes on in the same block after
// a sequence, so text with a non-ASCII letter every few words stays on the
// block path. `to` needs room for kCopySlack bytes past what it gets.
template <bool Copy>
const char* string_run(const char* p, const char* end, char*& to) {
  for (;;) {
    while (static_cast<std::size_t>(end - p) >= scan::kBlock) {
      const std::size_t i = Copy ? scan::copy_block_string_stop(p, to) : scan::block_string_stop(p);
      p += i;
      if constexpr (Copy) to += i;
      if (i == scan::kBlock) continue;
      if (static_cast<unsigned char>(*p) < 0x80) return p;
      const std::size_t len = utf8_sequence(p, end);
      if (len == 0) return p;
      // A fixed four-byte copy where the text has them: no call.
      if constexpr (Copy) {
        if (end - p >= 4)
          std::memcpy(to, p, 4);
        else
          std::memcpy(to, p, len);
        to += len;
      }
      p += len;
    }
    const char* stop = scan::bytes::string_stop(p, end);
    if constexpr (Copy) {
      scan::copy_run(to, p, stop);
      to += stop - p;
    }
    p = stop;
    if (p == end || static_cast<unsigned char>(*p) < 0x80) return p;
    const std::size_t len = utf8_sequence(p, end);
    if (len == 0) return p;
    if constexpr (Copy) {
      std::memcpy(to, p, len);
      to += len;
    }
    p += len;
  }
}

// What the window loop may store past the decoded bytes it gives.
constexpr std::size_t kWindowSlack = scan::kWindow + 2;

// From p, past plain bytes, two-byte UTF-8 sequences and, with Escapes, the
// escapes of one letter (copied and decoded to `to` when Copy), a window at
// a time, to the first other stop or to where fewer than kWindowReach bytes
// of text are left. The stops of a window are taken from its mask in turn,
// with no branch on what each one is but for the rare stops left to the
// block loop: prose has them too often for "this block has a stop" to be
// predicted.
template <bool Copy, bool Escapes>
const char* window_run(const char* p, const char* end, char*& to) {
  if constexpr (!scan::kWindows) return p;
  constexpr std::size_t kWindow = scan::kWindow;
  char* w = to;
  while (end - p >= scan::kWindowReach) {
    std::uint64_t stops = scan::window_string_stops(p);
    if constexpr (Copy) {
      scan::copy16(w, p);
      scan::copy16(w + 16, p + 16);
    }
    // The window's bytes from `from` on stand decoded at `w`.
    const char* from = p;
    const char* next = p + kWindow;
    while (stops) {
      const int i = std::countr_zero(stops);
      const char* s = p + i;
      const auto c = static_cast<unsigned char>(s[0]);
      const auto n = static_cast<unsigned char>(s[1]);
      const char e = kUnescape[n];
      const bool escape = Escapes & (c == '\\') & (e != 0) & (e != 'u');
      const bool pair = (c - 0xC2u < 0x1Eu) & ((n & 0xC0u) == 0x80u);
      if (!(escape | pair)) {
        if constexpr (Copy) to = w + (s - from);
        return s;
      }
      if constexpr (Copy) {
        w += s - from;
        w[0] = escape ? e : static_cast<char>(c);
        w[1] = static_cast<char>(n);
        w += 2 - escape;
        from = s + 2;
        // The rest of the window after it; what lands past the window is
        // written over by the next.
        scan::copy16(w, std::min(from, p + kWindow));
        scan::copy16(w + 16, std::min(from + 16, p + kWindow));
      }
      next = std::max(next, s + 2);
      stops &= ~(std::uint64_t{3} << i);
    }
    if constexpr (Copy) w += next - from;
    p = next;
  }
  if constexpr (Copy) to = w;
  return p;
}

// `out` becomes [from, to). A run that fits the string's own buffer is
// copied as a fixed block where the text has one, which costs no call.
void assign_run(std::string& out, const char* from, const char* to, const char* end) {
  constexpr std::size_t kShort = 15;  // what every std::string holds in place
  const auto n = static_cast<std::size_t>(to - from);
  if (n <= kShort && static_cast<std::size_t>(end - from) >= kShort) {
    out.resize_and_overwrite(kShort, [&](char* d, std::size_t) {
      std::memcpy(d, from, kShort);
      return n;
    });
  } else {
    out.resize_and_overwrite(n, [&](char* d, std::size_t) {
      scan::copy_run(d, from, to);
      return n;
    });
  }
}

// The members and items of the containers being read, in one stack per
// thread: each container then gets a single block of its exact size rather
// than growing through 1, 2, 4, ..., which for a large document costs
// allocations, copies and fresh pages that are thrown away at once.
struct Scratch {
  std::vector<Member> members;
  std::vector<Value> items;
};

Scratch& scratch() {
  thread_local Scratch stacks;
  return stacks;
}

// What a stack may keep between parses; a larger one is handed back once
// the outermost container is read.
constexpr std::size_t kKeptScratchBytes = 64 << 10;

// The part of a stack one container fills, from where it stood on. Gone on
// every way out, an error included, so the stack stands as it was found.
template <class T>
struct ScratchRun {
  std::vector<T>& items;
  std::size_t base;

  explicit ScratchRun(std::vector<T>& stack) : items(stack), base(stack.size()) {}
  ScratchRun(const ScratchRun&) = delete;
  ScratchRun& operator=(const ScratchRun&) = delete;
  ~ScratchRun() {
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(base), items.end());
    if (base == 0 && items.capacity() * sizeof(T) > kKeptScratchBytes) std::vector<T>().swap(items);
  }

  std::vector<T> take() {
    auto first = items.begin() + static_cast<std::ptrdiff_t>(base);
    return std::vector<T>(std::make_move_iterator(first), std::make_move_iterator(items.end()));
  }
};

}  // namespace

Position Reader::position_at(std::size_t index) const {
  Position p;
  if (index > text_.size()) index = text_.size();
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = static_cast<std::uint32_t>(index - line_start);
  return p;
}

Error Reader::syntax(std::string_view message) const {
  return Error(std::string(message), position_at(pos_ + 1));
}

Error Reader::eof(std::string_view message) const {
  return Error(std::string(message), position_at(text_.size()));
}

void Reader::skip_spaces() {
  pos_ = static_cast<std::size_t>(
      scan::space_end(text_.data() + pos_, text_.data() + text_.size()) - text_.data());
}

Read<Token> Reader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return failure(eof("EOF while parsing a value"));
  switch (text_[pos_]) {
    case '{':
      return Token::object;
    case '[':
      return Token::array;
    case '"':
      return Token::string;
    case 't':
    case 'f':
      return Token::boolean;
    case 'n':
      return Token::null;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Token::number;
    default:
      return failure(syntax("expected value"));
  }
}

bool Reader::at_end() {
  skip_ws();
  return pos_ >= text_.size();
}

ReadStatus Reader::finish() {
  if (!at_end()) return failure(syntax("trailing characters"));
  return {};
}

ReadStatus Reader::enter() {
  if (depth_ + 1 >= kMaxDepth) return failure(syntax("recursion limit exceeded"));
  ++depth_;
  first_[depth_] = true;
  ++pos_;
  return {};
}

ReadStatus Reader::begin_object() {
  skip_ws();
  if (pos_ >= text_.size()) return failure(eof("EOF while parsing a value"));
  if (text_[pos_] != '{') return failure(syntax("expected value"));
  return enter();
}

ReadStatus Reader::begin_array() {
  skip_ws();
  if (pos_ >= text_.size()) return failure(eof("EOF while parsing a value"));
  if (text_[pos_] != '[') return failure(syntax("expected value"));
  return enter();
}

Read<bool> Reader::next_key(std::string& key) {
  skip_ws();
  if (pos_ >= text_.size()) return failure(eof("EOF while parsing an object"));
  char c = text_[pos_];
  if (first_[depth_]) {
    if (c == '}') {
      ++pos_;
      --depth_;
      return false;
    }
    first_[depth_] = false;
  } else {
    if (c == '}') {
      ++pos_;
      --depth_;
      return false;
    }
    if (c != ',') return failure(syntax("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return failure(eof("EOF while parsing a value"));
    c = text_[pos_];
    if (c == '}') return failure(syntax("trailing comma"));
  }
  if (c != '"') return failure(syntax("key must be a string"));
  if (auto s = parse_string<true>(key); !s) return failure(std::move(s.error()));
  key_end_ = pos_;
  skip_ws();
  if (pos_ >= text_.size()) return failure(eof("EOF while parsing an object"));
  if (text_[pos_] != ':') return failure(syntax("expected `:`"));
  ++pos_;
  return true;
}

Read<bool> Reader::next_element() {
  skip_ws();
  if (pos_ >= text_.size()) return failure(eof("EOF while parsing a list"));
  char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  if (c != ',') return failure(syntax("expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == ']') return failure(syntax("trailing comma"));
  return true;
}

template <bool Keep>
ReadStatus Reader::parse_string(std::string& out) {
  // At the opening quote.
  const char* const data = text_.data();
  const char* const end = data + text_.size();
  const char* const start = data + pos_ + 1;
  // At a stop that is neither a quote nor a backslash: the reading error.
  auto stopped = [&](const char* at) -> ReadStatus {
    if (at == end) {
      pos_ = text_.size();
      return failure(eof("EOF while parsing a string"));
    }
    pos_ = static_cast<std::size_t>(at - data);
    if (static_cast<unsigned char>(*at) < 0x80)
      return failure(syntax("control character (\\u0000-\\u001F) found while parsing a string"));
    return failure(syntax("invalid unicode code point"));
  };
  const char* p = start;
  char* written = nullptr;
  // Most strings have no escape and are copied once, when their end is
  // known. A key or a short value stops in its first block; only a stop at
  // a non-ASCII byte needs more than that one look.
  if (static_cast<std::size_t>(end - p) >= scan::kBlock) {
    const std::size_t first = scan::block_string_stop(p);
    if (first < scan::kBlock && static_cast<unsigned char>(p[first]) < 0x80) {
      p += first;
    } else {
      p = window_run<false, false>(p + first, end, written);
      p = string_run<false>(p, end, written);
    }
  } else {
    p = string_run<false>(p, end, written);
  }
  if (p != end && *p == '"') {
    if constexpr (Keep) assign_run(out, start, p, end);
    pos_ = static_cast<std::size_t>(p + 1 - data);
    return {};
  }
  if (p == end || *p != '\\') return stopped(p);
  if constexpr (Keep) {
    // With an escape the string is decoded into `out`, sized by the text it
    // comes from, with room for the whole blocks the copy stores.
    const auto size = static_cast<std::size_t>(string_bound(p, end) - start) +
                      std::max(scan::kCopySlack, kWindowSlack);
    out.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    written = out.data();
    scan::copy_run(written, start, p);
    written += p - start;
  }
  for (;;) {
    // At a backslash.
    const char e = p + 1 < end ? kUnescape[static_cast<unsigned char>(p[1])] : char{0};
    if (e != 0 && e != 'u') {
      if constexpr (Keep) *written++ = e;
      p += 2;
    } else {
      pos_ = static_cast<std::size_t>(p + 1 - data);
      if (auto s = parse_escape<Keep>(written); !s) {
        if constexpr (Keep) out.resize(static_cast<std::size_t>(written - out.data()));
        return s;
      }
      p = data + pos_;
    }
    p = window_run<Keep, true>(p, end, written);
    p = string_run<Keep>(p, end, written);
    const bool closed = p != end && *p == '"';
    if (closed || p == end || *p != '\\') {
      // Only what was decoded stays, on an error too: the rest was never written.
      if constexpr (Keep) out.resize(static_cast<std::size_t>(written - out.data()));
      if (!closed) return stopped(p);
      pos_ = static_cast<std::size_t>(p + 1 - data);
      return {};
    }
  }
}

template <bool Keep>
ReadStatus Reader::parse_escape(char*& out) {
  // Just after the backslash.
  if (pos_ >= text_.size()) return failure(eof("EOF while parsing a string"));
  const char c = kUnescape[static_cast<unsigned char>(text_[pos_])];
  if (c == 0) return failure(syntax("invalid escape"));
  if (c != 'u') {
    if constexpr (Keep) *out++ = c;
    ++pos_;
    return {};
  }
  auto hex4 = [&]() -> Read<std::uint32_t> {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      ++pos_;
      if (pos_ >= text_.size()) return failure(eof("EOF while parsing a string"));
      int h = text::hex_value(text_[pos_]);
      if (h < 0) return failure(syntax("invalid escape"));
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    ++pos_;
    return v;
  };
  auto first = hex4();
  if (!first) return failure(std::move(first.error()));
  std::uint32_t cp = *first;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return failure(error("lone trailing surrogate in hex escape"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
      return failure(error("lone leading surrogate in hex escape"));
    ++pos_;
    auto second = hex4();
    if (!second) return failure(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF)
      return failure(error("lone leading surrogate in hex escape"));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
  }
  if constexpr (Keep) out = text::put_utf8(out, cp);
  return {};
}

Read<std::string> Reader::read_string() {
  std::string s;
  if (auto r = read_string_into(s); !r) return failure(std::move(r.error()));
  return s;
}

ReadStatus Reader::read_string_into(std::string& out) {
  skip_ws();
  if (pos_ >= text_.size()) return failure(eof("EOF while parsing a value"));
  if (text_[pos_] != '"') return failure(syntax("expected value"));
  return parse_string<true>(out);
}

ReadStatus Reader::literal(std::string_view word) {
  // At the first letter, which peek() has already matched.
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (pos_ + i >= text_.size()) {
      pos_ = text_.size();
      return failure(eof("EOF while parsing a value"));
    }
    if (text_[pos_ + i] != word[i]) {
      pos_ += i;
      return failure(syntax("expected ident"));
    }
  }
  pos_ += word.size();
  return {};
}

Read<bool> Reader::read_bool() {
  auto t = peek();
  if (!t) return failure(std::move(t.error()));
  if (*t != Token::boolean) return failure(syntax("expected value"));
  bool v = text_[pos_] == 't';
  if (auto s = literal(v ? "true" : "false"); !s) return failure(std::move(s.error()));
  return v;
}

ReadStatus Reader::read_null() {
  auto t = peek();
  if (!t) return failure(std::move(t.error()));
  if (*t != Token::null) return failure(syntax("expected value"));
  return literal("null");
}

ReadStatus Reader::number_into(Value& v) {
  skip_ws();
  const std::size_t n = text_.size();
  const char* data = text_.data();
  const std::size_t start = pos_;
  if (pos_ >= n) return failure(eof("EOF while parsing a value"));
  bool negative = data[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= n) return failure(eof("EOF while parsing a value"));
  std::uint64_t mantissa = 0;
  bool overflow = false;
  const std::size_t int_start = pos_;
  if (data[pos_] == '0') {
    ++pos_;
    if (pos_ < n && text::is_ascii_digit(data[pos_])) return failure(syntax("invalid number"));
  } else if (text::is_ascii_digit(data[pos_])) {
    const auto digits_end =
        static_cast<std::size_t>(scan::digits_end(data + pos_, data + n) - data);
    // Fewer than 20 digits always fit.
    const bool may_overflow = digits_end - pos_ >= 20;
    for (; pos_ < digits_end; ++pos_) {
      unsigned d = static_cast<unsigned>(data[pos_] - '0');
      if (may_overflow && mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
        overflow = true;
      mantissa = mantissa * 10 + d;
    }
  } else {
    return failure(syntax("invalid number"));
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  // Decimal exponent of the first significant digit, for telling an
  // overflow from an underflow; saturated, it only needs its sign.
  std::int64_t magnitude = 0;
  bool significant = data[int_start] != '0';
  if (significant) magnitude = static_cast<std::int64_t>(int_end - int_start) - 1;
  if (pos_ < n && data[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n) return failure(eof("EOF while parsing a value"));
    if (!text::is_ascii_digit(data[pos_])) return failure(syntax("invalid number"));
    const std::size_t frac_start = pos_;
    pos_ = static_cast<std::size_t>(scan::digits_end(data + pos_, data + n) - data);
    for (std::size_t i = frac_start; !significant && i < pos_; ++i) {
      if (data[i] != '0') {
        significant = true;
        magnitude = -static_cast<std::int64_t>(i - frac_start) - 1;
      }
    }
  }
  if (pos_ < n && (data[pos_] == 'e' || data[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool negative_exponent = false;
    if (pos_ < n && (data[pos_] == '+' || data[pos_] == '-')) {
      negative_exponent = data[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= n) return failure(eof("EOF while parsing a value"));
    if (!text::is_ascii_digit(data[pos_])) return failure(syntax("invalid number"));
    std::int64_t exponent = 0;
    while (pos_ < n && text::is_ascii_digit(data[pos_])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (data[pos_] - '0');
      ++pos_;
    }
    magnitude += negative_exponent ? -exponent : exponent;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      v.v_.emplace<std::uint64_t>(mantissa);
      return {};
    }
    // A minus sign makes a signed integer, "-0" included: its 0 has no sign.
    if (mantissa <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      v.v_.emplace<std::int64_t>(static_cast<std::int64_t>(0 - mantissa));
      return {};
    }
  }
  double d = 0;
  auto r = std::from_chars(data + start, data + pos_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small is zero, as close as a double gets.
    if (magnitude > 0) return failure(error("number out of range"));
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return failure(error("invalid number"));
  }
  v.v_.emplace<double>(d);
  return {};
}

Read<Value> Reader::read_number() {
  Value v;
  if (auto s = number_into(v); !s) return failure(std::move(s.error()));
  return v;
}

ReadStatus Reader::parse_into(Value& v) {
  auto t = peek();
  if (!t) return failure(std::move(t.error()));
  switch (*t) {
    case Token::object: {
      Value::Object members;
      if (auto s = parse_members(members); !s) return s;
      v.v_.emplace<Value::Object>(std::move(members));
      return {};
    }
    case Token::array: {
      Value::Array items;
      if (auto s = parse_items(items); !s) return s;
      v.v_.emplace<Value::Array>(std::move(items));
      return {};
    }
    default:
      return parse_scalar(*t, v);
  }
}

ReadStatus Reader::parse_members(Value::Object& out) {
  if (auto s = enter(); !s) return s;
  ScratchRun<Member> run(scratch().members);
  for (;;) {
    // The key is read into its place; a scalar value too, as nothing else
    // is pushed while it is read.
    Member& m = run.items.emplace_back();
    auto more = next_key(m.key);
    if (!more) return failure(std::move(more.error()));
    if (!*more) {
      run.items.pop_back();
      break;
    }
    auto t = peek();
    if (!t) return failure(std::move(t.error()));
    if (*t == Token::object) {
      const std::size_t at = run.items.size() - 1;
      Value::Object members;
      if (auto s = parse_members(members); !s) return s;
      run.items[at].value.v_.emplace<Value::Object>(std::move(members));
    } else if (*t == Token::array) {
      const std::size_t at = run.items.size() - 1;
      Value::Array items;
      if (auto s = parse_items(items); !s) return s;
      run.items[at].value.v_.emplace<Value::Array>(std::move(items));
    } else if (auto s = parse_scalar(*t, m.value); !s) {
      return s;
    }
  }
  out = run.take();
  return {};
}

ReadStatus Reader::parse_items(Value::Array& out) {
  if (auto s = enter(); !s) return s;
  ScratchRun<Value> run(scratch().items);
  for (;;) {
    auto more = next_element();
    if (!more) return failure(std::move(more.error()));
    if (!*more) break;
    auto t = peek();
    if (!t) return failure(std::move(t.error()));
    if (*t == Token::object) {
      Value::Object members;
      if (auto s = parse_members(members); !s) return s;
      run.items.emplace_back().v_.emplace<Value::Object>(std::move(members));
    } else if (*t == Token::array) {
      Value::Array items;
      if (auto s = parse_items(items); !s) return s;
      run.items.emplace_back().v_.emplace<Value::Array>(std::move(items));
    } else if (auto s = parse_scalar(*t, run.items.emplace_back()); !s) {
      return s;
    }
  }
  out = run.take();
  return {};
}

ReadStatus Reader::parse_scalar(Token t, Value& v) {
  switch (t) {
    case Token::string:
      return parse_string<true>(v.v_.emplace<std::string>());
    case Token::number:
      return number_into(v);
    case Token::boolean: {
      auto b = read_bool();
      if (!b) return failure(std::move(b.error()));
      v.v_.emplace<bool>(*b);
      return {};
    }
    case Token::null:
      return literal("null");
    default:
      return {};
  }
}

Read<Value> Reader::read_value() {
  Value v;
  if (auto s = parse_into(v); !s) return failure(std::move(s.error()));
  return v;
}

ReadStatus Reader::skip_value() {
  auto t = peek();
  if (!t) return failure(std::move(t.error()));
  switch (*t) {
    case Token::object: {
      if (auto s = enter(); !s) return s;
      std::string key;
      for (;;) {
        auto more = next_key(key);
        if (!more) return failure(std::move(more.error()));
        if (!*more) return {};
        if (auto s = skip_value(); !s) return s;
      }
    }
    case Token::array: {
      if (auto s = enter(); !s) return s;
      for (;;) {
        auto more = next_element();
        if (!more) return failure(std::move(more.error()));
        if (!*more) return {};
        if (auto s = skip_value(); !s) return s;
      }
    }
    case Token::string: {
      std::string unused;
      return parse_string<false>(unused);
    }
    case Token::number: {
      auto num = read_number();
      if (!num) return failure(std::move(num.error()));
      return {};
    }
    case Token::boolean: {
      auto b = read_bool();
      if (!b) return failure(std::move(b.error()));
      return {};
    }
    case Token::null:
      return literal("null");
  }
  return {};
}

Error Reader::invalid_type(std::string_view expected) {
  auto t = peek();
  if (!t) return std::move(t.error());
  std::string found;
  switch (*t) {
    case Token::object:
      found = "map";
      break;
    case Token::array:
      found = "sequence";
      break;
    case Token::string: {
      std::string s;
      if (auto r = parse_string<true>(s); !r) return std::move(r.error());
      found = found_string(s);
      break;
    }
    case Token::number: {
      auto num = read_number();
      if (!num) return std::move(num.error());
      if (num->kind() == Kind::u64)
        found = found_integer(num->as_u64());
      else if (num->kind() == Kind::i64)
        found = found_integer(num->as_i64());
      else
        found = found_float(num->as_f64());
      break;
    }
    case Token::boolean: {
      auto b = read_bool();
      if (!b) return std::move(b.error());
      found = found_bool(*b);
      break;
    }
    case Token::null:
      if (auto s = literal("null"); !s) return std::move(s.error());
      found = "null";
      break;
  }
  return error(json::invalid_type(found, expected).message());
}

Read<Value> parse(std::string_view text) {
  Reader r(text);
  auto v = r.read_value();
  if (!v) return v;
  if (auto s = r.finish(); !s) return failure(std::move(s.error()));
  return v;
}

Read<Value> parse_collapsed(std::string_view text) {
  auto v = parse(text);
  if (v) v->collapse_duplicates();
  return v;
}

}  // namespace tessild::json
