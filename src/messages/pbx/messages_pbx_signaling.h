#pragma once
// The app's side of the PBX's signalling link: a JSON API named "PbxSignal"
// on the app websocket of the PBX's own session. Through it the PBX offers the
// app calls to the URIs the app serves (a group's URI for a group chat, "chat"
// or a topic for a presence subscription), and the app places chat calls of
// its own to users. The calls carry no media, only signalling: "setup",
// "call-proc", "alert", "conn", "rel" and "facility" in a "Signaling" message.
//
// The link keeps the calls (MessagesCall) in a tree by call id and the group
// chats (MessagesGroupChat) in a tree by group URI; each message for a known
// call goes to that call. Of the messages for unknown calls only a "setup" of
// a call the PBX offers (id below 1) is taken: with a "presence_subscribe"
// facility it makes a MessagesPresenceMonitor, with "im_setup" a
// MessagesChatCall.
//
// Life: made for a session that speaks for the PBX when it sends "PbxInfo";
// sends "Register" and registers itself on the websocket; deleted when the
// websocket closes (JsonApiConnectionClosed), and with it every call and
// group chat, their running statements abandoned, without a "rel": the PBX
// knows its calls end with the link.

#include "appws/json_api.h"
#include "util/btree.h"

class AppUpdatesSession;
class IInstanceLog;
class Messages;
class MessagesCall;
class MessagesGroupChat;
class MessagesPbxMessage;

class MessagesPbxSignaling : public JsonApi {
public:
    // The largest id of a call the app places; ids wrap to 1 after it.
    static constexpr int maxCallId = 999999;

    // `common` (the instance) outlives the link; `session` is the PBX's
    // session, on whose websocket the link registers itself.
    MessagesPbxSignaling(Messages* common, AppUpdatesSession* session);
    ~MessagesPbxSignaling() override;

    // ---- JsonApi ----
    char const* Name() override { return "PbxSignal"; }
    // Every message with "api" "PbxSignal". Each is ended with exactly one
    // JsonApiMessageComplete, once it has been read whole.
    void Message(json_io& json, unsigned short base, char const* mt, char const* src) override;
    // Deletes the link with its calls and group chats.
    void JsonApiConnectionClosed() override;

    // ---- what the calls and group chats use ----
    // A free id for a call the app places: the one after the last, wrapping to
    // 1 after maxCallId, skipping ids in use; 0 when every id is in use.
    int nextCall();
    // Sends a signalling message on the PBX's websocket; nothing once the link
    // is closing. The websocket layer takes the send's confirmation, so the
    // session's accounting of its replies and updates is not touched.
    void Send(MessagesPbxMessage& message);
    // Sends a badge as a live update of the session (an update filter's Send only).
    void SendUpdate(MessagesPbxMessage& message);
    MessagesCall* FindCall(int id) const;
    MessagesGroupChat* FindGroupChat(char const* group) const;
    Messages* Common() const { return common; }
    AppUpdatesSession* Session() const { return session; }
    IInstanceLog* Log() const;
    // The websocket has closed: the calls go without a word.
    bool Closing() const { return closing; }

    // The trees: a call or group chat enters in its constructor and leaves in
    // its destructor.
    void CallEnter(MessagesCall* call);
    void CallLeave(MessagesCall* call);
    void GroupChatEnter(MessagesGroupChat* chat);
    void GroupChatLeave(MessagesGroupChat* chat);

private:
    void Signaling(json_io& json, unsigned short base, char const* src);
    void Setup(json_io& json, unsigned short sig, int call);
    unsigned LogId() const;

    Messages* const common;
    AppUpdatesSession* const session;
    btree* groupChats = nullptr;  // MessagesGroupChat by group URI
    btree* calls = nullptr;       // MessagesCall by id
    int lastCall = 0;
    bool closing = false;
};
