// A task of the service as it stood at the time of an event.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "records/person.hpp"
#include "records/project_snapshot.hpp"

namespace tessild::records {

struct TaskSnapshot {
  std::string id;  // not a UUID
  std::string title;
  std::string markdown;
  // Free text: the service's own names for the state and the priority.
  std::optional<std::string> status;
  std::optional<std::string> priority;
  std::optional<json::Timestamp> due;
  std::vector<ContextPerson> assignees;
  std::optional<ProjectRef> project;

  friend bool operator==(const TaskSnapshot&, const TaskSnapshot&) = default;
};

constexpr auto json_description(std::type_identity<TaskSnapshot>) {
  using T = TaskSnapshot;
  return json::record<T>("TaskSnapshot", json::required("id", &T::id),
                         json::required("title", &T::title),
                         json::required("markdown", &T::markdown),
                         json::defaulted("status", &T::status).omit_when_none(),
                         json::defaulted("priority", &T::priority).omit_when_none(),
                         json::defaulted("due", &T::due).omit_when_none(),
                         json::defaulted("assignees", &T::assignees).omit_when_empty(),
                         json::defaulted("project", &T::project).omit_when_none());
}

json::Read<TaskSnapshot> read_task_snapshot(json::Value&& v);
void write_task_snapshot(json::Writer& w, const TaskSnapshot& t);

}  // namespace tessild::records
