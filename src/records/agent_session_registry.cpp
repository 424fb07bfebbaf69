/*
 * Fills a JSON registry with the agent-session record types, pairing each type with a string equal
 * to its unqualified C++ name. The template argument picks the reader and the string is the key,
 * so both must change together when a type is renamed. The function keeps no state of its own; it
 * only adds to the registry passed in.
 */
#include "records/agent_session_registry.hpp"

#include "records/agent_session.hpp"
#include "records/agent_session_request.hpp"
#include "records/prompt_notifications.hpp"

namespace tessild::records {

void register_agent_session_types(json::Registry& registry) {
  registry.add_direct<AgentSessionResponse>("AgentSessionResponse");
  registry.add_direct<ExternalSessionResponse>("ExternalSessionResponse");
  registry.add_direct<SessionStatusDto>("SessionStatusDto");
  registry.add_direct<SandboxSize>("SandboxSize");
  registry.add_direct<ArchivedBy>("ArchivedBy");
  registry.add_direct<CreateAgentSessionResponse>("CreateAgentSessionResponse");
  registry.add_direct<ThreadSessionExistsResponse>("ThreadSessionExistsResponse");

  registry.add<CreateAgentSessionRequest>("CreateAgentSessionRequest");
  registry.add<SessionThreadRequest>("SessionThreadRequest");
  registry.add<SessionActionRequest>("SessionActionRequest");
  // The seven alternatives of SessionAction have no entries here; they are reached through the
  // union by their "type" tag.
  registry.add<SessionAction>("SessionAction");
  registry.add<PermissionAnswer>("PermissionAnswer");
  registry.add<PromptAttachment>("PromptAttachment");
  registry.add<ElicitationValue>("ElicitationValue");
  registry.add<ElicitationRequestId>("ElicitationRequestId");

  registry.add<PromptNotifications>("PromptNotifications");
  registry.add<Notification>("Notification");
  registry.add<ReviewDecision>("ReviewDecision");
  registry.add<SettledPayload>("SettledPayload");
  registry.add<ImportPlan>("ImportPlan");
  registry.add<ImportOutcome>("ImportOutcome");
}

}  // namespace tessild::records
