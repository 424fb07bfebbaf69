#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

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

template <class I>
void write_integer(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p != end; ++p) {
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, p);
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(u, 6);
    } else {
      char u[2] = {'\\', e};
      out.append(u, 2);
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, r.ptr);
  out.append(text);
  if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void write_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      out.append("null");
      return;
    case Kind::boolean:
      out.append(v.as_bool() ? "true" : "false");
      return;
    case Kind::u64:
      write_integer(out, v.as_u64());
      return;
    case Kind::i64:
      write_integer(out, v.as_i64());
      return;
    case Kind::f64:
      write_double(out, v.as_f64());
      return;
    case Kind::string:
      write_string(out, v.as_string());
      return;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, m.key);
        out.push_back(':');
        write_value(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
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

std::string Value::dump() const {
  return to_string(*this);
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
