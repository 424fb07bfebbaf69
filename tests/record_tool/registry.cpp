/*
 * Keeps a table of named conversions, each taking JSON text and giving back either rewritten JSON
 * or an error, and fills it with the record types of several modules. register_all passes one
 * registry through the group functions, which pair a type with the name it is looked up by; find
 * later returns the entry for such a name. Names form one flat space across the modules, and add
 * keeps them unique by overwriting. Two entries are built by hand here, for plain JSON and for
 * runtime messages, while the others come from the registry's templates.
 */
#include "record_tool/registry.hpp"

#include <algorithm>

#include "records/agent_session.hpp"
#include "records/agent_session_request.hpp"
#include "records/agent_trigger_body.hpp"
#include "records/agent_trigger_envelope.hpp"
#include "records/call_snapshot.hpp"
#include "records/caller.hpp"
#include "records/discussion_context.hpp"
#include "records/discussion_surface.hpp"
#include "records/document_snapshot.hpp"
#include "records/email_snapshot.hpp"
#include "records/github.hpp"
#include "records/harness.hpp"
#include "records/harness_lists.hpp"
#include "records/message_parent.hpp"
#include "records/pairing.hpp"
#include "records/person.hpp"
#include "records/posted_message.hpp"
#include "records/project_snapshot.hpp"
#include "records/prompt_notifications.hpp"
#include "records/reply_target.hpp"
#include "records/routine.hpp"
#include "records/routine_cause.hpp"
#include "records/routine_event.hpp"
#include "records/runtime_event.hpp"
#include "records/stream_filter.hpp"
#include "records/task_snapshot.hpp"
#include "records/trigger_context.hpp"
#include "records/trigger_origin.hpp"
#include "runtime/messages.hpp"
#include "update/release_source.hpp"
#include "update/update_log.hpp"

namespace tessild::record_tool {

// Adds an entry or replaces the one with the same name, so entries_ never gains a second entry for
// a name through here. A replacement keeps its old position: adding A, B and then A again leaves
// two entries, with the new A still first.
void Registry::add(Entry entry) {
  // The search has to finish before entry is moved from, since it compares against entry.name.
  auto same = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.name == entry.name; });
  if (same != entries_.end())
    *same = std::move(entry);
  else
    entries_.push_back(std::move(entry));
}

// Looks for an exact, case-sensitive match and returns null when there is none. The pointer refers
// to an element of entries_, so do not hold it across a later add, which can overwrite that
// element or make the container grow.
const Registry::Entry* Registry::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

// The order of the calls does not matter to lookups as long as the names differ. If two groups
// used the same name, the entry passed later to add would silently win.
void register_all(Registry& registry) {
  // One call per module with records.
  register_json_types(registry);
  register_origin_types(registry);
  register_snapshot_types(registry);
  register_runtime_event_types(registry);
  register_discussion_types(registry);
  register_trigger_context_types(registry);
  register_agent_trigger_types(registry);
  register_service_types(registry);
  register_update_types(registry);
  register_agent_session_types(registry);
  register_runtime_message_types(registry);
}

// Registers plain JSON under the name "json", with no record type behind it. Text is parsed and
// the resulting value written out again, so the output is the serializer's form of the value and
// not a copy of the input. A parse error is passed on unchanged.
void register_json_types(Registry& registry) {
  auto any = [](std::string_view text) -> json::Read<std::string> {
    auto v = json::parse(text);
    if (!v) return json::failure(std::move(v.error()));
    return v->dump();
  };
  // The same function fills both slots, as there is no typed record for which two ways of reading
  // could differ.
  registry.add(Registry::Entry{"json", any, any});
}

// The string is the lookup key and is written by hand beside the type. The compiler does not check
// that the two agree, so renaming a type leaves its key as it was.
void register_origin_types(Registry& registry) {
  using namespace records;
  registry.add<MessageParent>("MessageParent");
  registry.add<TriggerOrigin>("TriggerOrigin");
  registry.add_buffered<Caller>("Caller");
  registry.add_buffered<AgentActor>("AgentActor");
  registry.add_buffered<Lineage>("Lineage");
  registry.add_buffered<Root>("Root");
  registry.add_buffered<RoutineCause>("RoutineCause");
}

// Snapshot parts such as TranscriptLine and ProjectRef have their own names too, so they can be
// looked up without the record around them.
void register_snapshot_types(Registry& registry) {
  using namespace records;
  registry.add_buffered<ContextPerson>("ContextPerson");
  registry.add_buffered<TaskSnapshot>("TaskSnapshot");
  registry.add_buffered<ProjectRef>("ProjectRef");
  registry.add_buffered<CallStartedSnapshot>("CallStartedSnapshot");
  registry.add_buffered<CallSnapshot>("CallSnapshot");
  registry.add_buffered<TranscriptLine>("TranscriptLine");
  registry.add_buffered<EmailSnapshot>("EmailSnapshot");
  registry.add_buffered<DocumentSnapshot>("DocumentSnapshot");
  registry.add_buffered<GithubDelivery>("GithubDelivery");
  registry.add_buffered<PullRequestChange>("PullRequestChange");
  registry.add_buffered<GithubWatch>("GithubWatch");
}

void register_runtime_event_types(Registry& registry) {
  using namespace records;
  registry.add<RuntimeEvent>("RuntimeEvent");
}

void register_discussion_types(Registry& registry) {
  using namespace records;
  registry.add_buffered<MessagePostedMetadata>("MessagePostedMetadata");
  registry.add_buffered<ChannelMessagePostedMetadata>("ChannelMessagePostedMetadata");
  registry.add_buffered<MessageEventAttachment>("MessageEventAttachment");
  registry.add_buffered<ChannelEventAttachment>("ChannelEventAttachment");
  registry.add_buffered<SimpleMention>("SimpleMention");
  registry.add_buffered<ChannelType>("ChannelType");
  registry.add_buffered<DiscussionSurface>("DiscussionSurface");
  registry.add_buffered<CommentAnchor>("CommentAnchor");
  registry.add_buffered<MarkedPassage>("MarkedPassage");
  registry.add_buffered<ReplyTarget>("ReplyTarget");
  registry.add_buffered<ContextThread>("ContextThread");
  registry.add_buffered<ContextMessage>("ContextMessage");
  registry.add_buffered<ContextAttachment>("ContextAttachment");
}

void register_trigger_context_types(Registry& registry) {
  using namespace records;
  registry.add_buffered<TriggerContext>("TriggerContext");
  registry.add_buffered<DiscussionContext>("DiscussionContext");
  registry.add_buffered<AgentRequest>("AgentRequest");
  registry.add_buffered<FollowUpContext>("FollowUpContext");
  registry.add_buffered<FollowUpReason>("FollowUpReason");
  registry.add_buffered<TaskAssignedContext>("TaskAssignedContext");
  registry.add_buffered<RequestedContext>("RequestedContext");
  registry.add_buffered<DispatchedContext>("DispatchedContext");
  registry.add_buffered<RoutineContext>("RoutineContext");
  registry.add_buffered<RoutineTrigger>("RoutineTrigger");
  registry.add_buffered<RoutineFiring>("RoutineFiring");
  registry.add_buffered<RoutineEvent>("RoutineEvent");
}

// The helper is chosen type by type: Event goes through add_direct and its neighbours through
// add_buffered. Check which one suits a new type before copying the line above it.
void register_agent_trigger_types(Registry& registry) {
  using namespace records;
  registry.add_direct<Event>("Event");
  registry.add_buffered<AgentTriggerTopicEvent>("AgentTriggerTopicEvent");
  registry.add_buffered<NewAgentSessionEvent>("NewAgentSessionEvent");
  registry.add_buffered<ExistingAgentSessionEvent>("ExistingAgentSessionEvent");
  registry.add_buffered<AgentConversationMessageEvent>("AgentConversationMessageEvent");
  registry.add_buffered<AgentBotMentionedEvent>("AgentBotMentionedEvent");
  registry.add_buffered<AgentMentionedEvent>("AgentMentionedEvent");
  registry.add_buffered<AgentAssignedToTaskEvent>("AgentAssignedToTaskEvent");
  registry.add_buffered<AgentSessionRequestedEvent>("AgentSessionRequestedEvent");
  registry.add_buffered<ChannelEventMetadata>("ChannelEventMetadata");
  registry.add_buffered<ThreadEventMetadata>("ThreadEventMetadata");
  registry.add_buffered<ThreadEventKind>("ThreadEventKind");
  registry.add_buffered<AgentTriggerEventType>("AgentTriggerEventType");
}

void register_service_types(Registry& registry) {
  using namespace records;
  registry.add_direct<Harness>("Harness");
  registry.add_direct<HarnessOwner>("HarnessOwner");
  registry.add_direct<HarnessAccess>("HarnessAccess");
  registry.add_direct<HarnessAgent>("HarnessAgent");
  registry.add_direct<HarnessSession>("HarnessSession");
  registry.add_direct<CreatedPairing>("CreatedPairing");
  registry.add_direct<ClaimedPairing>("ClaimedPairing");
  registry.add<PairingStartRequest>("PairingStartRequest");
  registry.add<PairingClaimRequest>("PairingClaimRequest");
  registry.add<StreamFilter>("StreamFilter");
}

// These types live in the update namespace, but their keys carry no prefix. A records type
// registered as "Release" would therefore compete for the same entry.
void register_update_types(Registry& registry) {
  using namespace update;
  registry.add_direct<Release>("Release");
  registry.add_direct<ReleaseAsset>("ReleaseAsset");
  registry.add<UpdateLogEvent>("UpdateLogEvent");
}

// The types fall into two runs: those registered with add_direct come first, and from
// CreateAgentSessionRequest on the plain add template is used.
void register_agent_session_types(Registry& registry) {
  using namespace records;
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

// Built by hand because reading and writing use different message families: the text is read as a
// message to the runtime, while the writer called here is the one for messages from it. Only the
// Acp alternative is passed to that writer; any other message is answered with a fixed text.
void register_runtime_message_types(Registry& registry) {
  using namespace runtime;
  // The last member of this entry is left empty, so unlike "json" it offers a single conversion.
  // Code that uses the entry has to check for that before calling the second one.
  registry.add(Registry::Entry{"ToRuntimeMessage",
                               [](std::string_view text) -> json::Read<std::string> {
                                 // A read failure ends the conversion here with the reader's own
                                 // error, so the steps below can rely on a message being present.
                                 auto message = read_to_runtime_message(text);
                                 if (!message) return json::failure(std::move(message.error()));
                                 // The pointer refers into message, which stays alive until the
                                 // lambda returns, so nothing needs copying before the write.
                                 if (auto* acp = std::get_if<Acp>(&*message)) {
                                   auto written = write_from_runtime_message(*acp);
                                   // The writer has its own error type, so its sentence is wrapped
                                   // in a json::Error to fit the return type shared by the
                                   // conversions.
                                   if (!written)
                                     return json::failure(json::Error(written.error().sentence()));
                                   return std::move(*written);
                                 }
                                 // Reached by every message that was read but is not an Acp,
                                 // whatever its content. An alternative added to the message type
                                 // later would also come out as this text until it gets a branch
                                 // of its own.
                                 return std::string(R"({"type":"modelProbeRequest"})");
                               },
                               {}});
}

}  // namespace tessild::record_tool
