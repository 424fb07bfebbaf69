#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/text.hpp"
#include "json/scan.hpp"

namespace tessild::json {
namespace {

// 0: written as is; otherwise the character after the backslash ('u' for
// the \u00xx form).
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Bytes written straight past the string's end: its size is the room made
// so far, `at` how much of it holds text. The string gets its true size
// back when this goes away.
class Out {
 public:
  explicit Out(std::string& s) : s_(s), at_(s.size()) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { s_.resize(at_); }

  // Room for n more bytes.
  char* room(std::size_t n) {
    if (s_.size() - at_ < n) grow(n);
    return s_.data() + at_;
  }
  // The end of the room made so far.
  char* limit() { return s_.data() + s_.size(); }
  void advance(char* to) { at_ = static_cast<std::size_t>(to - s_.data()); }
  void put(char c) {
    *room(1) = c;
    ++at_;
  }
  void put(std::string_view text) {
    char* to = room(text.size());
    scan::copy_run(to, text.data(), text.data() + text.size());
    at_ += text.size();
  }

 private:
  void grow(std::size_t n) {
    // The bytes past `at` are written before they are read. Room the string
    // has already is used first: the small writes after a large value must
    // not copy it into twice its size.
    const std::size_t need = at_ + n;
    const std::size_t size = need <= s_.capacity() ? s_.capacity() : std::max(need, 2 * s_.size());
    s_.resize_and_overwrite(size, [](char*, std::size_t made) { return made; });
  }

  std::string& s_;
  std::size_t at_;
};

template <class I>
void put_integer(Out& out, I v) {
  char* p = out.room(24);
  out.advance(std::to_chars(p, p + 24, v).ptr);
}

void put_string(Out& out, std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  // Room for the text, its quotes and the first few escapes; more is
  // made only once escapes have used that up, which copies what is written.
  const std::size_t escapes_room = 64 + s.size() / 16;
  char* to = out.room(s.size() + 2 + scan::kCopySlack + escapes_room);
  char* limit = out.limit();
  *to++ = '"';
  for (;;) {
    // A window at a time while one and the bytes it moves can be read: each
    // escape of two characters is written in turn from the window's mask,
    // the rest of the window moved after it, so prose with an escape every
    // few words costs no unpredicted branch a block. A \u00xx escape is
    // left to the loop below.
    while (scan::kWindows && end - p >= scan::kWindowReach) {
      // The window may double, and what follows it needs its room as below.
      const std::size_t need =
          static_cast<std::size_t>(end - p) + 1 + scan::kCopySlack + 3 * scan::kWindow;
      if (static_cast<std::size_t>(limit - to) < need) {
        out.advance(to);
        to = out.room(need + escapes_room);
        limit = out.limit();
      }
      std::uint64_t stops = scan::window_escape_stops(p);
      scan::copy16(to, p);
      scan::copy16(to + 16, p + 16);
      const char* const window_end = p + scan::kWindow;
      // The window's bytes from `from` on stand at `to`.
      const char* from = p;
      const char* left = nullptr;
      while (stops) {
        const char* at = p + std::countr_zero(stops);
        const char e = kEscape[static_cast<unsigned char>(*at)];
        if (e == 'u') {
          left = at;
          break;
        }
        to += at - from;
        to[0] = '\\';
        to[1] = e;
        to += 2;
        from = at + 1;
        scan::copy16(to, from);
        scan::copy16(to + 16, std::min(from + 16, window_end));
        stops &= stops - 1;
      }
      if (left) {
        to += left - from;
        p = left;
        break;
      }
      to += window_end - from;
      p = window_end;
    }
    const char* stop = scan::copy_to_escape_stop(p, end, to);
    to += stop - p;
    if (stop == end) break;
    // This escape, what is left and the closing quote.
    const std::size_t need = static_cast<std::size_t>(end - stop) + 6 + 1 + scan::kCopySlack;
    if (static_cast<std::size_t>(limit - to) < need) {
      out.advance(to);
      to = out.room(need + escapes_room);
      limit = out.limit();
    }
    const auto c = static_cast<unsigned char>(*stop);
    const char e = kEscape[c];
    to[0] = '\\';
    if (e == 'u') {
      std::memcpy(to + 1, "u00", 3);
      to = text::put_hex_byte(to + 4, c);
    } else {
      to[1] = e;
      to += 2;
    }
    p = stop + 1;
  }
  *to++ = '"';
  out.advance(to);
}

void put_double(Out& out, double d) {
  if (!std::isfinite(d)) {
    out.put("null");
    return;
  }
  char* p = out.room(32);
  char* end = std::to_chars(p, p + 32, d).ptr;
  if (std::string_view(p, static_cast<std::size_t>(end - p)).find_first_of(".e") ==
      std::string_view::npos) {
    std::memcpy(end, ".0", 2);
    end += 2;
  }
  out.advance(end);
}

void put_value(Out& out, const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      out.put("null");
      return;
    case Kind::boolean:
      out.put(v.as_bool() ? "true" : "false");
      return;
    case Kind::u64:
      put_integer(out, v.as_u64());
      return;
    case Kind::i64:
      put_integer(out, v.as_i64());
      return;
    case Kind::f64:
      put_double(out, v.as_f64());
      return;
    case Kind::string:
      put_string(out, v.as_string());
      return;
    case Kind::array: {
      out.put('[');
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out.put(',');
        first = false;
        put_value(out, item);
      }
      out.put(']');
      return;
    }
    case Kind::object: {
      out.put('{');
      bool first = true;
      for (const auto& m : v.as_object()) {
        if (!first) out.put(',');
        first = false;
        put_string(out, m.key);
        out.put(':');
        put_value(out, m.value);
      }
      out.put('}');
      return;
    }
  }
}

template <class I>
void write_integer(std::string& out, I v) {
  Out o(out);
  put_integer(o, v);
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  Out o(out);
  put_string(o, s);
}

void write_double(std::string& out, double d) {
  Out o(out);
  put_double(o, d);
}

void write_value(std::string& out, const Value& v) {
  Out o(out);
  put_value(o, v);
}

namespace {

// A close guess at the written size, so that a fresh output is allocated
// once instead of growing through every power of two.
std::size_t estimated_size(const Value& v) {
  switch (v.kind()) {
    case Kind::string:
      return v.as_string().size() + 2;
    case Kind::array: {
      std::size_t n = 2;
      for (const auto& item : v.as_array()) n += estimated_size(item) + 1;
      return n;
    }
    case Kind::object: {
      std::size_t n = 2;
      for (const auto& m : v.as_object()) n += m.key.size() + 4 + estimated_size(m.value);
      return n;
    }
    default:
      return 8;
  }
}

}  // namespace

std::string to_string(const Value& v) {
  std::string out;
  out.reserve(estimated_size(v) + 16);
  write_value(out, v);
  return out;
}

Writer& Writer::open(char c) {
  separate();
  out_.push_back(c);
  need_comma_ = false;
  return *this;
}

Writer& Writer::close(char c) {
  out_.push_back(c);
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view k) {
  separate();
  write_string(out_, k);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

Writer& Writer::null() {
  return raw("null");
}
Writer& Writer::boolean(bool b) {
  return raw(b ? "true" : "false");
}

Writer& Writer::u64(std::uint64_t v) {
  return scalar([&] { write_integer(out_, v); });
}
Writer& Writer::i64(std::int64_t v) {
  return scalar([&] { write_integer(out_, v); });
}
Writer& Writer::f64(double v) {
  return scalar([&] { write_double(out_, v); });
}
Writer& Writer::string(std::string_view s) {
  return scalar([&] { write_string(out_, s); });
}
Writer& Writer::value(const Value& v) {
  return scalar([&] { write_value(out_, v); });
}
Writer& Writer::raw(std::string_view json) {
  return scalar([&] { out_.append(json); });
}

}  // namespace tessild::json
