#pragma once
// Who may do what with the attachments of a message, for the session that a
// file URL named (Messages::findSession). A file id alone proves nothing: ids
// are serial, so every request is checked against the file's message.

#include <cstdint>

class MessageContent;
class MessagesSession;

// Upload into and delete from `message`: only its author. An app object,
// which acts for users, may do so for every message.
bool MayChangeAttachments(MessagesSession const* session, MessageContent const& message);

// Download a file of `message`: the message lies in a topic the session may
// read (an app object reads every topic). For a URL of a user session
// (`usersession` not 0), whose key proves only that user session, the same
// holds with that user's own topic added and without the app object's
// unrestricted reading.
bool MayReadAttachment(MessagesSession const* session, uint64_t usersession, MessageContent const& message);
