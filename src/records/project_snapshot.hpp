// The project a task belongs to.
#pragma once

#include <string>
#include <type_traits>

#include "json/record.hpp"
#include "json/uuid.hpp"

namespace tessild::records {

// Plain data without checks of its own: what must be present is laid down in the description
// below, not here.
struct ProjectRef {
  json::Uuid id;
  std::string name;

  friend bool operator==(const ProjectRef&, const ProjectRef&) = default;
};

// Both members are required, so a project without a name fails to read instead of getting an empty
// one.
constexpr auto json_description(std::type_identity<ProjectRef>) {
  return json::record<ProjectRef>("ProjectRef", json::required("id", &ProjectRef::id),
                                  json::required("name", &ProjectRef::name));
}

json::Read<ProjectRef> read_project_ref(json::Value&& v);
void write_project_ref(json::Writer& w, const ProjectRef& p);

}  // namespace tessild::records
