/*
 * Enters thirteen types of a discussion in the registry, each under the name of its C++ type, with
 * the outer records and the parts they hold side by side.
 */
#include "records/discussion_registry.hpp"

#include "records/discussion_surface.hpp"
#include "records/posted_message.hpp"
#include "records/reply_target.hpp"

namespace tessild::records {

void register_discussion_types(json::Registry& registry) {
  registry.add_buffered<MessagePostedMetadata>("MessagePostedMetadata");
  registry.add_buffered<ChannelMessagePostedMetadata>("ChannelMessagePostedMetadata");
  registry.add_buffered<MessageEventAttachment>("MessageEventAttachment");
  registry.add_buffered<ChannelEventAttachment>("ChannelEventAttachment");
  registry.add_buffered<SimpleMention>("SimpleMention");
  registry.add_buffered<ChannelType>("ChannelType");
  registry.add_buffered<DiscussionSurface>("DiscussionSurface");
  // Held inside a surface, yet entered by itself: a document comment may hold a CommentAnchor, and
  // the anchor's Mark may hold a MarkedPassage.
  registry.add_buffered<CommentAnchor>("CommentAnchor");
  registry.add_buffered<MarkedPassage>("MarkedPassage");
  registry.add_buffered<ReplyTarget>("ReplyTarget");
  registry.add_buffered<ContextThread>("ContextThread");
  registry.add_buffered<ContextMessage>("ContextMessage");
  registry.add_buffered<ContextAttachment>("ContextAttachment");
}

}  // namespace tessild::records
