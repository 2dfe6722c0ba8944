#pragma once
// One message as the store tasks and the live updates carry it.

#include "messages/store/string_list.h"

class MessageContent {
public:
    // Copies the three texts; a null pointer stays null.
    MessageContent(unsigned type, unsigned long long addsTo, unsigned long long repliesTo, char const* author,
                   char const* topic, char const* text);
    MessageContent(MessageContent const&) = delete;
    MessageContent& operator=(MessageContent const&) = delete;
    // Live updates hold the content by `refs` and destroy the object that
    // contains it through this destructor.
    virtual ~MessageContent();

    // Replaces the three texts with copies of the given ones (null stays null).
    void SetTexts(char const* author, char const* topic, char const* text);

    unsigned long long discussion = 0;  // resolved or created by the store; 0 before
    unsigned long long id = 0;          // messages.id, 0 until stored
    unsigned type;                      // discussions.type; 0 leaves the column NULL, 1 is a chat
    unsigned long long addsTo;          // messages.adds_to
    unsigned long long repliesTo;       // messages.replies_to, 0 for the first message of a discussion
    char* author = nullptr;             // SIP name
    char* topic = nullptr;              // SIP name of the discussion's topic object
    char* text = nullptr;               // stored verbatim
    StringList notifies;                // SIP names
    StringList tags;
    unsigned refs = 0;                  // live updates holding this content
};
