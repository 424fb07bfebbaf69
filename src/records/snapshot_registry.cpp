/*
 * Enters the snapshot records and the smaller records nested in them, such as ContextPerson and
 * ProjectRef, under their type names.
 */
#include "records/snapshot_registry.hpp"

#include "records/call_snapshot.hpp"
#include "records/document_snapshot.hpp"
#include "records/email_snapshot.hpp"
#include "records/github.hpp"
#include "records/person.hpp"
#include "records/project_snapshot.hpp"
#include "records/task_snapshot.hpp"

namespace tessild::records {

void register_snapshot_types(json::Registry& registry) {
  registry.add_buffered<ContextPerson>("ContextPerson");
  registry.add_buffered<TaskSnapshot>("TaskSnapshot");
  // Registered on its own although TaskSnapshot already contains it, so that it can also be looked
  // up by name.
  registry.add_buffered<ProjectRef>("ProjectRef");
  registry.add_buffered<CallStartedSnapshot>("CallStartedSnapshot");
  registry.add_buffered<CallSnapshot>("CallSnapshot");
  registry.add_buffered<TranscriptLine>("TranscriptLine");
  registry.add_buffered<EmailSnapshot>("EmailSnapshot");
  registry.add_buffered<DocumentSnapshot>("DocumentSnapshot");
  registry.add_buffered<GithubDelivery>("GithubDelivery");
  // Also the optional pull_request member of a task status change.
  registry.add_buffered<PullRequestChange>("PullRequestChange");
  registry.add_buffered<GithubWatch>("GithubWatch");
}

}  // namespace tessild::records
