// A document of the service as it stood when it was created or updated.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "json/record.hpp"

namespace tessild::records {

struct DocumentSnapshot {
  std::string id;  // not a UUID
  std::string name;
  std::string file_type;
  // An empty text is a value, distinct from none.
  std::optional<std::string> text;

  friend bool operator==(const DocumentSnapshot&, const DocumentSnapshot&) = default;
};

constexpr auto json_description(std::type_identity<DocumentSnapshot>) {
  using D = DocumentSnapshot;
  return json::record<D>("DocumentSnapshot", json::required("id", &D::id),
                         json::required("name", &D::name),
                         json::required("file_type", &D::file_type),
                         json::defaulted("text", &D::text).omit_when_none());
}

json::Read<DocumentSnapshot> read_document_snapshot(json::Value&& v);
void write_document_snapshot(json::Writer& w, const DocumentSnapshot& d);

}  // namespace tessild::records
