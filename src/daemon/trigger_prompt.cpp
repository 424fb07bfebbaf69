/*
 * Builds the prompt text for an assigned task: fixed instructions, a blank line, then a tag that
 * holds a small JSON object naming the task's document. assigned_task_prompt puts the pieces
 * together, document_mention writes the tag, and parent_id_text picks the id that goes into it.
 */
#include "daemon/trigger_prompt.hpp"

#include "base/text.hpp"
#include "json/writer.hpp"

namespace tessild::daemon {

// A const at namespace scope has internal linkage unless an extern declaration comes first, so the
// header included above is what lets other files link to this.
const std::string_view ASSIGNED_TASK_INSTRUCTIONS =
    "You've been assigned the original Tessil task linked below. Carry out its requested work "
    "and keep that task up to date using the available Tessil tools.\r\n"
    "\r\n"
    "If the assignment includes a project link, read the project's current description before "
    "starting the task and use it to understand the project's goals and requirements. Call "
    "ReadInitiative using the project reference's documentId as initiativeId; its description "
    "field holds the project's description as Markdown. If you cannot read the description, "
    "explain the limitation in the agent session.\r\n"
    "\r\n"
    "Read the current task before editing it. Update its description when useful to capture "
    "clarified requirements, relevant findings, decisions, or results, preserving existing "
    "context and other people's edits. Update its status to reflect actual progress; mark it "
    "completed only when the requested work is complete. Task properties use "
    "entity_type=\"document\" and the original task's documentId.\r\n"
    "\r\n"
    "Do not post, edit, or delete messages in the task's discussion unless the user explicitly "
    "asks you to. Being assigned a task, including through a project, is not a request to report "
    "progress in its discussion. Give progress reports, results, and clarification questions in "
    "the agent session instead. If the available tools cannot update the task, explain that in "
    "the session rather than claiming an update succeeded.\r\n";

namespace {
constexpr std::string_view kAssignedTaskDocumentName = "Original assigned task";
}

// The document case is tested first because a document's id is taken as text, while uuid() serves
// the other kinds.
std::string parent_id_text(const records::MessageParent& parent) {
  if (parent.is_document()) return std::string(parent.document_id());
  return parent.uuid().to_string();
}

std::string document_mention(const records::MessageParent& parent, std::string_view name) {
  std::string object;
  json::Writer w(object);
  w.begin_object();
  w.key("documentId").string(parent_id_text(parent));
  w.key("documentName").string(name);
  w.key("blockName").string("task");
  w.key("blockParams").begin_object().end_object();
  w.end_object();

  // The tag must not close early, so no angle bracket stays in the JSON; the
  // escapes mean the same characters to a JSON reader.
  std::string out = "<t-document-mention>";
  // The extra 64 cover the closing tag (21 characters) and eight escapes, each five characters
  // longer than its bracket; more escapes only cost a reallocation.
  out.reserve(out.size() + object.size() + 64);
  for (char c : object) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else
      out.push_back(c);
  }
  out += "</t-document-mention>";
  return out;
}

std::string assigned_task_prompt(const records::MessageParent& task) {
  // Only the ends are trimmed, so the CR LF line ends inside the instructions stay.
  std::string out(text::trim(ASSIGNED_TASK_INSTRUCTIONS));
  out += "\n\n";
  out += document_mention(task, kAssignedTaskDocumentName);
  return out;
}

}  // namespace tessild::daemon
