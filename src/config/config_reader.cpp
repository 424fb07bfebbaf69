/*
 * Turns a parsed TOML table into a Config, or into the first fault met, with its message, key path
 * and position. One function a section names its keys and hands them to Reader::record, which
 * rejects unknown keys, calls back for each known one and then looks for required ones that are
 * missing; the callback picks the Reader method for the member's type. Reading stops at the first
 * error, which travels up unchanged. The order of entries is the caller's choice: it decides which
 * of several faults is reported, not what a valid table gives.
 */
#include "config/config_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/toml_scan.hpp"
#include "json/error.hpp"

namespace tessild::config {
namespace {

using Names = std::span<const std::string_view>;

// The found-value text of a type error, such as "integer `1`". Under a
// secret key a string shows one '*' a character.
std::string describe(const toml::node& n, bool secret) {
  // The case fixes the node's type, so the value<T>() calls below have a value to dereference.
  switch (n.type()) {
    case toml::node_type::string: {
      std::string text = *n.value<std::string>();
      if (secret) {
        text.assign(text::code_point_count(text), '*');
      }
      return json::found_string(text);
    }
    case toml::node_type::integer:
      return json::found_integer(*n.value<std::int64_t>());
    case toml::node_type::floating_point: {
      const double d = *n.value<double>();
      // JSON has no form for NaN or the infinities, so these are worded here and finite numbers
      // alone reach json::found_float.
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

// Words the accepted names by their number: "`auto`", "`path` or `repo_url`", "one of `command`,
// `args`, `env`". Expects at least one name.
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

// Carries the path of keys down to the value being read, pushed and popped around each entry, so
// that an error can say where it arose. One Reader serves one pass over one table.
class Reader {
 public:
  explicit Reader(bool document_order) : document_order_(document_order) {}

  TomlReadError fail(std::string message, const toml::source_region& where) const {
    TomlReadError e;
    e.message = std::move(message);
    e.keys = keys_;
    e.parsed = true;
    // TOML positions count from 1; a node without a position has 0, which is raised to 1.
    e.line = std::max<std::size_t>(where.begin.line, 1);
    e.column = std::max<std::size_t>(where.begin.column, 1);
    // Columns 5 to 9 on one line give a length of 4. A region over several lines leaves the length
    // at its default.
    if (where.end.line == where.begin.line && where.end.column > where.begin.column)
      e.length = where.end.column - where.begin.column;
    return e;
  }

  TomlReadError wrong_kind(const toml::node& n, std::string_view expected) const {
    // Asks about the whole path, not just the last key, so a string nested beneath a secret key is
    // masked as well.
    const bool secret = std::any_of(keys_.begin(), keys_.end(), is_secret_key);
    return fail(fmt::format("invalid type: {}, expected {}", describe(n, secret), expected),
                n.source());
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

    // The shift below allows at most 32 names a record.
    std::uint32_t seen = 0;  // a bit a name; records have a handful
    Error e = for_each_entry(*table, [&](const toml::key& key, const toml::node& value) -> Error {
      auto it = std::find(names.begin(), names.end(), key.str());
      if (it == names.end())
        return fail(fmt::format("unknown field `{}`, expected {}", key.str(), key_list(names)),
                    key.source());
      auto index = static_cast<std::size_t>(it - names.begin());
      seen |= std::uint32_t{1} << index;
      keys_.emplace_back(key.str());
      // The pop follows on failure too: fail() has already copied the path into the error.
      Error field = on_field(index, value);
      keys_.pop_back();
      return field;
    });
    if (e) return e;
    // Reached once the entries present have been read without error, so an unknown field is
    // reported before a missing one. With `token` alone in [credentials], `seen` is binary 10; bit
    // 0 is clear, and `harness_id` is reported at the table's own position.
    for (std::size_t index : required)
      if (!(seen >> index & 1))
        return fail(fmt::format("missing field `{}`", names[index]), n.source());
    return std::nullopt;
  }

  Error string(const toml::node& n, std::string& out, std::string_view expected = "a string") {
    // value_exact converts nothing, so an integer or boolean is a type error here and not turned
    // into text.
    auto v = n.value_exact<std::string>();
    if (!v) return wrong_kind(n, expected);
    out = std::move(*v);
    return std::nullopt;
  }

  Error optional_string(const toml::node& n, std::optional<std::string>& out) {
    std::string s;
    if (auto e = string(n, s)) return e;
    // A key that is present sets the optional even when its string is empty; absence alone leaves
    // it unset.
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
    // Collected apart, so `out` keeps its old value when an element fails. The error has the
    // element's position, but its path ends at the list's key, as no index is pushed.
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
    Error e = for_each_entry(*table, [&](const toml::key& key, const toml::node& value) -> Error {
      std::string s;
      // The variable's name joins the path, so a fault in [harness] `env` is reported under
      // harness, env and that name.
      keys_.emplace_back(key.str());
      Error failed = string(value, s);
      keys_.pop_back();
      if (!failed) items.emplace(std::string(key.str()), std::move(s));
      return failed;
    });
    if (e) return e;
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
    if (!parsed) return fail("UUID parsing failed: " + parsed.error().message(), n.source());
    out = *parsed;
    return std::nullopt;
  }

 private:
  // Hands the table's entries to `f` in the order in which faults are to
  // be met, up to the first error.
  template <class F>
  Error for_each_entry(const toml::table& t, F&& f) const {
    // toml++ keeps a table sorted by key, so this walk meets faults in key order, wherever they
    // stand in the text.
    if (!document_order_) {
      for (const auto& [k, v] : t)
        if (Error e = f(k, v)) return e;
      return std::nullopt;
    }
    std::vector<std::pair<const toml::key*, const toml::node*>> in_text;
    in_text.reserve(t.size());
    for (const auto& [k, v] : t) in_text.emplace_back(&k, &v);
    std::stable_sort(in_text.begin(), in_text.end(), [](const auto& a, const auto& b) {
      const auto& pa = a.first->source().begin;
      const auto& pb = b.first->source().begin;
      return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    for (const auto& [k, v] : in_text)
      if (Error e = f(*k, *v)) return e;
    return std::nullopt;
  }

  bool document_order_;
  std::vector<std::string> keys_;
};

using Error = Reader::Error;

Error read_tessil(Reader& r, const toml::node& n, TessilApi& out) {
  // The place in `names` is the index the callback gets, so the list and the choice below must
  // change together. None is required: an absent key leaves the member's production default.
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
  // `command` alone is required; absent `args` and `env` stay empty.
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
    // record() passes indices of `names` only, so the default case is `focus`. A key added to the
    // list needs a case of its own, or it would be read as that boolean.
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
  // Indices 2 and 3 make [harness] and [workspace] required; the other sections keep their
  // defaults when absent.
  Error e =
      r.record(table, "struct Config", names, {2, 3}, [&](std::size_t i, const toml::node& v) {
        switch (i) {
          case 0:
            return read_tessil(r, v, out.tessil);
          case 1:
            // The optional is filled before its section is read. When that fails, `out` is dropped
            // and the error alone returned, so no half-read credentials get out.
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

// With a faulty [workspace] above a faulty [harness], this reports `harness`, first by key, and
// the document-order variant reports `workspace`.
std::expected<Config, TomlReadError> deserialize_config_from_value(const toml::table& table) {
  return read_config(table, false);
}

std::expected<Config, TomlReadError> deserialize_config_in_document_order(
    const toml::table& table) {
  return read_config(table, true);
}

}  // namespace tessild::config
