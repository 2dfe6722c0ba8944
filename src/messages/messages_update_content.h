#pragma once
// A counted hold on a message content, as live updates keep it: the content
// (for a post the whole store task, for a read mark its task) is destroyed
// through its virtual destructor when its last hold goes.

#include "messages/store/message_content.h"

class MessagesUpdateContent {
public:
    explicit MessagesUpdateContent(MessageContent* content) : content(content) { content->refs++; }
    MessagesUpdateContent(MessagesUpdateContent const&) = delete;
    MessagesUpdateContent& operator=(MessagesUpdateContent const&) = delete;
    ~MessagesUpdateContent()
    {
        if (--content->refs == 0) delete content;
    }

    MessageContent const& operator*() const { return *content; }
    MessageContent const* operator->() const { return content; }
    MessageContent const* Get() const { return content; }

private:
    MessageContent* const content;
};
