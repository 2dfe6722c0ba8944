#pragma once
// A member of a group chat whose call ended (the PBX released it) while the
// chat went on: the next message of the chat calls the member again.

#include "util/list.h"

class MessagesChatInactive : public istd::listElement<MessagesChatInactive> {
public:
    // `remote` (the member's URI) is copied.
    explicit MessagesChatInactive(char const* remote);
    ~MessagesChatInactive() override;

    char* const remote;
};
