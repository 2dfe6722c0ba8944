#pragma once
// One instant message of a group chat ("im_message"), kept while it waits:
// relayed later (it came on a call whose membership is not proven yet) or sent
// later (queued on a call the PBX has not answered yet). Copies of the
// members; each may be null but "data".

#include "util/list.h"

class MessagesChatMessage : public istd::listElement<MessagesChatMessage> {
public:
    // The strings are copied.
    MessagesChatMessage(char const* data, char const* sender, char const* senderDn, char const* mime,
                        char const* attach);
    ~MessagesChatMessage() override;

    MessagesChatMessage* Copy() const;

    char* const data;
    char* const sender;
    char* const senderDn;
    char* const mime;
    char* const attach;
};
