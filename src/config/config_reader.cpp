#include "config/config_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "json/error.hpp"

namespace tessild::config {
namespace {

using Names = std::span<const std::string_view>;

// The found-value text of a type error, such as "integer `1`".
std::string describe(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return json::found_string(*n.value<std::string>());
    case toml::node_type::integer:
      return json::found_integer(*n.value<std::int64_t>());
    case toml::node_type::floating_point: {
      const double d = *n.value<double>();
      if (std::isnan(d)) return "floating point `NaN`";
      if (std::isinf(d)) return d < 0 ? "floating point `-inf`" : "floating point `inf`";
      return json::found_float(d);
    }
    case toml::node_type::boolean:
      return json::found_bool(*n.value<bool>());
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "datetime";
  }
}

std::string key_list(Names names) {
  auto tick = [](std::string_view n) { return fmt::format("`{}`", n); };
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// Where the value of a `token` key assignment starting at `at` begins, if
// one does: `token`, "token" or 'token' after a blank, `{`, `,` or `.`
// (or at the line's start), then blanks and an equals sign.
std::optional<std::size_t> token_value_at(std::string_view line, std::size_t at) {
  if (at > 0 && std::string_view(" \t{,.").find(line[at - 1]) == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = line.substr(at);
  std::size_t key_length = 0;
  if (rest.starts_with("\"token\"") || rest.starts_with("'token'")) {
    key_length = 7;
  } else if (rest.starts_with("token")) {
    key_length = 5;
    const char next = rest.size() > 5 ? rest[5] : ' ';
    if (std::isalnum(static_cast<unsigned char>(next)) || next == '_' || next == '-')
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::size_t i = skip_blanks(line, at + key_length);
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  return skip_blanks(line, i + 1);
}

// The length of the opening quotes of the string at `at` (three for a
// multi-line one), and where its content ends: at the closing quote or at
// the line's end.
std::pair<std::size_t, std::size_t> string_extent(std::string_view line, std::size_t at) {
  const char quote = line[at];
  const std::size_t opening = line.substr(at).starts_with(std::string(3, quote)) ? 3 : 1;
  std::size_t end = at + opening;
  while (end < line.size() && line[end] != quote)
    end += quote == '"' && line[end] == '\\' && end + 1 < line.size() ? 2 : 1;
  return {opening, end};
}

// The excerpt line with the value of every `token` key hidden: the harness
// token never shows in an error text. Each character becomes one '*', so
// the marker under the fault stays where it was. Other strings are passed
// over whole, so a key-like text inside one is no key.
std::string hide_token_values(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    const bool quoted = line[i] == '"' || line[i] == '\'';
    auto value = token_value_at(line, i);
    if (!value) {
      std::size_t next = i + 1;
      if (quoted) {
        const auto [opening, content_end] = string_extent(line, i);
        next = std::min(content_end + opening, line.size());
      }
      out += line.substr(i, next - i);
      i = next;
      continue;
    }
    out += line.substr(i, *value - i);
    i = *value;
    std::size_t end = i;
    if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
      const auto [opening, content_end] = string_extent(line, i);
      out += line.substr(i, opening);
      i += opening;
      end = content_end;
    } else {
      while (end < line.size() &&
             std::string_view(",} \t#").find(line[end]) == std::string_view::npos)
        ++end;
    }
    for (char c : line.substr(i, end - i))
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) out += '*';
    i = end;
  }
  return out;
}

class Reader {
 public:
  explicit Reader(bool document_order) : document_order_(document_order) {}

  TomlReadError fail(std::string message, const toml::source_region& where) const {
    TomlReadError e;
    e.message = std::move(message);
    e.keys = keys_;
    e.line = std::max<std::size_t>(where.begin.line, 1);
    e.column = std::max<std::size_t>(where.begin.column, 1);
    if (where.end.line == where.begin.line && where.end.column > where.begin.column)
      e.length = where.end.column - where.begin.column;
    return e;
  }

  TomlReadError wrong_kind(const toml::node& n, std::string_view expected) const {
    return fail(fmt::format("invalid type: {}, expected {}", describe(n), expected), n.source());
  }

  using Error = std::optional<TomlReadError>;

  // Reads a record: the value must be a table whose keys are all in
  // `names`; each is handed to `on_field` by its index, then the required
  // ones that did not occur are reported in declaration order.
  template <class OnField>
  Error record(const toml::node& n, std::string_view record_name, Names names,
               std::initializer_list<std::size_t> required, OnField&& on_field) {
    const toml::table* table = n.as_table();
    if (!table) return wrong_kind(n, record_name);

    std::vector<bool> seen(names.size(), false);
    for (const auto& [key, value] : entries(*table)) {
      auto it = std::find(names.begin(), names.end(), key->str());
      if (it == names.end())
        return fail(fmt::format("unknown field `{}`, expected {}", key->str(), key_list(names)),
                    key->source());
      auto index = static_cast<std::size_t>(it - names.begin());
      seen[index] = true;
      keys_.emplace_back(key->str());
      Error e = on_field(index, *value);
      keys_.pop_back();
      if (e) return e;
    }
    for (std::size_t index : required)
      if (!seen[index]) return fail(fmt::format("missing field `{}`", names[index]), n.source());
    return std::nullopt;
  }

  Error string(const toml::node& n, std::string& out, std::string_view expected = "a string") {
    auto v = n.value_exact<std::string>();
    if (!v) return wrong_kind(n, expected);
    out = std::move(*v);
    return std::nullopt;
  }

  Error optional_string(const toml::node& n, std::optional<std::string>& out) {
    std::string s;
    if (auto e = string(n, s)) return e;
    out = std::move(s);
    return std::nullopt;
  }

  Error path(const toml::node& n, std::filesystem::path& out) {
    std::string s;
    if (auto e = string(n, s, "path string")) return e;
    out = std::filesystem::path(std::move(s));
    return std::nullopt;
  }

  Error optional_path(const toml::node& n, std::optional<std::filesystem::path>& out) {
    std::filesystem::path p;
    if (auto e = path(n, p)) return e;
    out = std::move(p);
    return std::nullopt;
  }

  Error string_list(const toml::node& n, std::vector<std::string>& out) {
    const toml::array* array = n.as_array();
    if (!array) return wrong_kind(n, "a sequence");
    std::vector<std::string> items;
    for (const auto& element : *array) {
      std::string s;
      if (auto e = string(element, s)) return e;
      items.push_back(std::move(s));
    }
    out = std::move(items);
    return std::nullopt;
  }

  Error string_map(const toml::node& n, std::map<std::string, std::string>& out) {
    const toml::table* table = n.as_table();
    if (!table) return wrong_kind(n, "a map");
    std::map<std::string, std::string> items;
    for (const auto& [key, value] : entries(*table)) {
      std::string s;
      keys_.emplace_back(key->str());
      Error e = string(*value, s);
      keys_.pop_back();
      if (e) return e;
      items.emplace(std::string(key->str()), std::move(s));
    }
    out = std::move(items);
    return std::nullopt;
  }

  Error boolean(const toml::node& n, bool& out) {
    auto v = n.value_exact<bool>();
    if (!v) return wrong_kind(n, "a boolean");
    out = *v;
    return std::nullopt;
  }

  Error uuid(const toml::node& n, json::Uuid& out) {
    std::string s;
    if (auto e = string(n, s, "a formatted UUID string")) return e;
    auto parsed = json::Uuid::parse(s);
    if (!parsed) return fail("UUID parsing failed: " + parsed.error(), n.source());
    out = *parsed;
    return std::nullopt;
  }

 private:
  // The table's entries in the order in which faults are to be met.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries(const toml::table& t) const {
    std::vector<std::pair<const toml::key*, const toml::node*>> out;
    for (const auto& [k, v] : t) out.emplace_back(&k, &v);
    if (document_order_) {
      std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
      });
    }
    return out;
  }

  bool document_order_;
  std::vector<std::string> keys_;
};

using Error = Reader::Error;

Error read_tessil(Reader& r, const toml::node& n, TessilApi& out) {
  static constexpr std::string_view names[] = {"api_url", "storage_url", "web_url"};
  return r.record(n, "struct TessilApi", names, {}, [&](std::size_t i, const toml::node& v) {
    return r.string(v, i == 0 ? out.api_url : i == 1 ? out.storage_url : out.web_url);
  });
}

Error read_credentials(Reader& r, const toml::node& n, HarnessCredentials& out) {
  static constexpr std::string_view names[] = {"harness_id", "token"};
  return r.record(n, "struct HarnessCredentials", names, {0, 1},
                  [&](std::size_t i, const toml::node& v) {
                    return i == 0 ? r.uuid(v, out.harness_id) : r.string(v, out.token);
                  });
}

Error read_harness(Reader& r, const toml::node& n, Harness& out) {
  static constexpr std::string_view names[] = {"command", "args", "env"};
  return r.record(n, "struct Harness", names, {0}, [&](std::size_t i, const toml::node& v) {
    if (i == 0) return r.string(v, out.command);
    if (i == 1) return r.string_list(v, out.args);
    return r.string_map(v, out.env);
  });
}

Error read_workspace(Reader& r, const toml::node& n, Workspace& out) {
  static constexpr std::string_view names[] = {"path", "repo_url"};
  return r.record(n, "struct Workspace", names, {0}, [&](std::size_t i, const toml::node& v) {
    return i == 0 ? r.path(v, out.path) : r.optional_string(v, out.repo_url);
  });
}

Error read_trovik(Reader& r, const toml::node& n, TrovikSettings& out) {
  static constexpr std::string_view names[] = {"model", "arguments", "storage_path", "focus"};
  return r.record(n, "struct TrovikSettings", names, {}, [&](std::size_t i, const toml::node& v) {
    switch (i) {
      case 0:
        return r.optional_string(v, out.model);
      case 1:
        return r.string_list(v, out.arguments);
      case 2:
        return r.optional_path(v, out.storage_path);
      default:
        return r.boolean(v, out.focus);
    }
  });
}

Error read_update(Reader& r, const toml::node& n, UpdateSettings& out) {
  static constexpr std::string_view names[] = {"auto"};
  return r.record(n, "struct UpdateSettings", names, {},
                  [&](std::size_t, const toml::node& v) { return r.boolean(v, out.auto_update); });
}

std::expected<Config, TomlReadError> read_config(const toml::table& table, bool document_order) {
  static constexpr std::string_view names[] = {"tessil",    "credentials", "harness",
                                               "workspace", "trovik",      "update"};
  Reader r(document_order);
  Config out;
  Error e =
      r.record(table, "struct Config", names, {2, 3}, [&](std::size_t i, const toml::node& v) {
        switch (i) {
          case 0:
            return read_tessil(r, v, out.tessil);
          case 1:
            return read_credentials(r, v, out.credentials.emplace());
          case 2:
            return read_harness(r, v, out.harness);
          case 3:
            return read_workspace(r, v, out.workspace);
          case 4:
            return read_trovik(r, v, out.trovik);
          default:
            return read_update(r, v, out.update);
        }
      });
  if (e) return std::unexpected(std::move(*e));
  return out;
}

}  // namespace

std::string TomlReadError::text() const {
  std::string out = message + "\n";
  if (!keys.empty()) {
    out += "in `";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) out += '.';
      out += keys[i];
    }
    out += "`\n";
  }
  return out;
}

std::string TomlReadError::positioned(std::string_view document) const {
  std::string_view excerpt;
  std::size_t start = 0;
  for (std::size_t n = 1; n < line && start != std::string_view::npos; ++n) {
    start = document.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start != std::string_view::npos && start <= document.size()) {
    excerpt = document.substr(start);
    excerpt = excerpt.substr(0, excerpt.find('\n'));
    if (excerpt.ends_with('\r')) excerpt.remove_suffix(1);
    if (start == 0 && excerpt.starts_with("\xEF\xBB\xBF")) excerpt.remove_prefix(3);
  }
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}\n", line,
                     column, gutter, number, hide_token_values(excerpt), gutter,
                     std::string(column - 1, ' '), std::string(length, '^'), message);
}

std::expected<Config, TomlReadError> deserialize_config_from_value(const toml::table& table) {
  return read_config(table, false);
}

std::expected<Config, TomlReadError> deserialize_config_in_document_order(
    const toml::table& table) {
  return read_config(table, true);
}

TomlReadError from_parse_error(const toml::parse_error& error) {
  TomlReadError e;
  e.message = std::string(error.description());
  e.line = std::max<std::size_t>(error.source().begin.line, 1);
  e.column = std::max<std::size_t>(error.source().begin.column, 1);
  return e;
}

}  // namespace tessild::config
