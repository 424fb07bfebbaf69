/*
 * Stores headers in one vector in the order they were added, and checks and parses header text.
 * Lookups scan that vector from the front, so the first match wins. Adding or setting a header
 * does not run the validity checks; they are separate calls.
 */
#include "http/headers.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tessild::http {

Headers& Headers::add(std::string name, std::string value) {
  list_.push_back({std::move(name), std::move(value), false});
  return *this;
}

Headers& Headers::add_secret(std::string name, std::string value) {
  list_.push_back({std::move(name), std::move(value), true});
  return *this;
}

// The new header is not secret, even when the one it replaces was.
Headers& Headers::set(std::string name, std::string value) {
  auto first = std::find_if(list_.begin(), list_.end(), [&](const Header& h) {
    return text::equals_ignoring_ascii_case(h.name, name);
  });
  if (first == list_.end()) return add(std::move(name), std::move(value));
  *first = {name, std::move(value), false};
  auto keep = first - list_.begin();
  std::erase_if(list_, [&, i = std::ptrdiff_t{0}](const Header& h) mutable {
    return i++ != keep && text::equals_ignoring_ascii_case(h.name, name);
  });
  return *this;
}

void Headers::remove(std::string_view name) {
  std::erase_if(list_,
                [&](const Header& h) { return text::equals_ignoring_ascii_case(h.name, name); });
}

// The view points into the stored string, so it must not outlive a change to the list.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : list_)
    if (text::equals_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    if (text::is_ascii_alphanumeric(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, bytes from 128 up would be negative and fail the test against 32; as
    // unsigned they pass.
    auto b = static_cast<unsigned char>(c);
    return (b >= 32 && b != 127) || b == '\t';
  });
}

std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = value.substr(pos + 1);
    std::size_t next = rest.find(';');
    std::string_view param = text::trim_ascii(rest.substr(0, next));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos &&
        text::equals_ignoring_ascii_case(text::trim_ascii(param.substr(0, eq)), name)) {
      std::string_view v = text::trim_ascii(param.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < v.size(); ++i) {
          // A backslash right before the closing quote escapes nothing and is kept.
          if (v[i] == '\\' && i + 2 < v.size()) ++i;
          out.push_back(v[i]);
        }
        return out;
      }
      return std::string(v);
    }
    // `next` counts from pos + 1: in "text/html; charset=utf-8; x=1", pos 9 and next 14 give 24,
    // the second semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return std::nullopt;
}

}  // namespace tessild::http
