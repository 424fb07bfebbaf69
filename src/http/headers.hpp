// Header lists of requests and answers: kept in order, names matched
// without regard to ASCII case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessild::http {

struct Header {
  std::string name;
  std::string value;
  // A credential: never carried along a redirect to another origin.
  bool secret = false;
};

class Headers {
 public:
  using const_iterator = std::vector<Header>::const_iterator;

  // Adds a header after the others, even when one of that name exists.
  Headers& add(std::string name, std::string value);
  Headers& add_secret(std::string name, std::string value);
  // Replaces every header of that name by this one, in the first one's place.
  Headers& set(std::string name, std::string value);
  void remove(std::string_view name);

  // The value of the first header of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const std::vector<Header>& list() const { return list_; }
  std::vector<Header>& list() { return list_; }

 private:
  std::vector<Header> list_;
};

// A name of letters, digits and !#$%&'*+-.^_`|~, at least one.
bool is_valid_header_name(std::string_view name);
// No byte below 32 but tab, and not 127: what can go on the wire as it is.
bool is_valid_header_value(std::string_view value);

// A parameter of a header value such as Content-Type's "charset", unquoted;
// nothing when absent.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name);

}  // namespace tessild::http
