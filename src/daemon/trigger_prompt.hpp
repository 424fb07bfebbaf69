// The prompt of an assigned task that comes with a context.
#pragma once

#include <string>
#include <string_view>

#include "records/message_parent.hpp"

namespace tessild::daemon {

// Four paragraphs as stored, CR LF line ends, one more after the last.
extern const std::string_view ASSIGNED_TASK_INSTRUCTIONS;

// The instructions (trimmed), LF LF, and the mention of the task document.
std::string assigned_task_prompt(const records::MessageParent& task);
// <t-document-mention>{"documentId":…,"documentName":…,"blockName":"task",
// "blockParams":{}}</t-document-mention>, with no angle bracket inside.
std::string document_mention(const records::MessageParent& parent, std::string_view name);
// A document's id as it is; every other kind's UUID in lower case.
std::string parent_id_text(const records::MessageParent& parent);

}  // namespace tessild::daemon
