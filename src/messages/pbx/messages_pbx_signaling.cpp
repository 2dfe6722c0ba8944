/*
 * Owns one PBX signalling link on an app websocket. It registers the PbxSignal API and routes each
 * "Signaling" message by call id: to a known call, or, for a "setup" of an offered call, to a new
 * presence monitor or chat call. It also hands out ids for the calls the app places. Calls and
 * group chats enter and leave its two trees in their own constructors and destructors. The link
 * deletes itself when the connection closes, and `closing` stops every send during that teardown.
 */
#include "messages/pbx/messages_pbx_signaling.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "appws/app_updates_session.h"
#include "messages/messages.h"
#include "messages/pbx/messages_call.h"
#include "messages/pbx/messages_chat_call.h"
#include "messages/pbx/messages_group_chat.h"
#include "messages/pbx/messages_pbx_message.h"
#include "messages/pbx/messages_presence_monitor.h"
#include "runtime/instance_log.h"
#include "util/json_io.h"

namespace {

// The subscribed name: the called URI up to its first "@", and of that what
// comes before the first "~".
std::string SubscribedName(char const* called)
{
    std::string name = called;
    // Example: "user~2@host" becomes "user".
    name.resize(name.find('@') == std::string::npos ? name.size() : name.find('@'));
    name.resize(name.find('~') == std::string::npos ? name.size() : name.find('~'));
    return name;
}

}  // namespace

MessagesPbxSignaling::MessagesPbxSignaling(Messages* common, AppUpdatesSession* session)
    : common(common), session(session)
{
    // One byte of scratch is enough because Register holds only strings.
    char scratch[1];
    json_io json(scratch);
    unsigned short root = json.add_object(json_io::NONE, nullptr);
    json.add_string(root, "mt", "Register");
    json.add_string(root, "api", "PbxSignal");
    json.add_string(root, "flags", "NO_MEDIA_CALL");
    session->JsonApiMessage(json, scratch);
    session->RegisterJsonApi(this);
    Log()->Log(LOG_APP_WEBSOCKET, "MessagesPbxSignaling(%08x)::MessagesPbxSignaling session:%llu", LogId(),
               (unsigned long long)session->SessionId());
}

// Calls first: a chat call leaves its group chat's list as it goes, and the
// group chats then have only their member reads and inactive members to drop.
MessagesPbxSignaling::~MessagesPbxSignaling()
{
    // Set first: sends during the teardown go nowhere, and released chat calls add no inactive
    // members. Each delete leaves its tree, which ends the loops.
    closing = true;
    while (calls) delete static_cast<MessagesCall*>(calls);
    while (groupChats) delete static_cast<MessagesGroupChat*>(groupChats);
}

unsigned MessagesPbxSignaling::LogId() const
{
    return unsigned(reinterpret_cast<uintptr_t>(this));
}

IInstanceLog* MessagesPbxSignaling::Log() const
{
    return common->GetLog();
}

void MessagesPbxSignaling::JsonApiConnectionClosed()
{
    Log()->Log(LOG_APP_WEBSOCKET, "MessagesPbxSignaling(%08x)::JsonApiConnectionClosed", LogId());
    // The link owns itself, so nothing may use it after this.
    delete this;
}

// The message is read whole before the websocket may read the next one,
// which frees this one's text.
void MessagesPbxSignaling::Message(json_io& json, unsigned short base, char const* mt, char const* src)
{
    if (!strcmp(mt, "Signaling")) Signaling(json, base, src);
    // Completion is reported for every message, whatever its type.
    session->JsonApiMessageComplete();
}

void MessagesPbxSignaling::Signaling(json_io& json, unsigned short base, char const* src)
{
    int const call = json.get_int(base, "call");
    unsigned short const sig = json.get_object(base, "sig");
    char const* type = sig == json_io::NONE ? nullptr : json.get_string(sig, "type");
    // No call carries 0, so a missing or zero "call" is dropped, as is a message without a type.
    if (!call || !type) return;
    // The known call may delete itself here; an unknown call is taken up only by a "setup".
    if (MessagesCall* known = FindCall(call)) return known->Signaling(json, sig, src, type);
    if (!strcmp(type, "setup")) Setup(json, sig, call);
}

// A call the PBX offers. Ids of 1 and more are the app's own: a setup with
// one would pass for a call the app placed, which needs no check.
void MessagesPbxSignaling::Setup(json_io& json, unsigned short sig, int call)
{
    if (call > 0) {
        Log()->Log(LOG_APP_WEBSOCKET, "MessagesPbxSignaling(%08x)::Setup call:%d not an offered call, ignored",
                   LogId(), call);
        return;
    }
    unsigned short const cg = json.get_object(sig, "cg");
    unsigned short const cd = json.get_object(sig, "cd");
    char const* calling = cg == json_io::NONE ? nullptr : json.get_string(cg, "sip");
    char const* called = cd == json_io::NONE ? nullptr : json.get_string(cd, "sip");
    unsigned short const fty = json.get_array(sig, "fty");
    // Without both URIs and a "fty" array nothing is made. The first facility that subscribes to
    // presence or sets up a chat decides, and neither makes nothing.
    if (!calling || !called || fty == json_io::NONE) return;
    for (unsigned short last = json_io::NONE, facility; (facility = json.get_object(fty, last)) != json_io::NONE;) {
        char const* type = json.get_string(facility, "type");
        if (!type) continue;
        if (!strcmp(type, "presence_subscribe")) {
            MessagesPresenceMonitor::Start(this, call, calling, SubscribedName(called).c_str());
            return;
        }
        if (!strcmp(type, "im_setup")) {
            // The chat is looked up by the exact called URI; null leaves the call to start one
            // once it is proven.
            MessagesChatCall::Offer(this, FindGroupChat(called), call, calling, called);
            return;
        }
    }
}

int MessagesPbxSignaling::nextCall()
{
    for (int tries = 0; tries < maxCallId; tries++) {
        // Ids run round from the last one handed out, wrapping to 1 past maxCallId and skipping
        // those in use; after maxCallId tries, 0 comes back. Example: with lastCall at maxCallId,
        // 1 is tried next.
        if (++lastCall > maxCallId) lastCall = 1;
        if (!FindCall(lastCall)) return lastCall;
    }
    return 0;
}

void MessagesPbxSignaling::Send(MessagesPbxMessage& message)
{
    if (!closing) session->JsonApiMessage(message.json, message.scratch);
}

void MessagesPbxSignaling::SendUpdate(MessagesPbxMessage& message)
{
    if (!closing) session->SendUpdate(message.json, message.scratch);
}

MessagesCall* MessagesPbxSignaling::FindCall(int id) const
{
    return static_cast<MessagesCall*>(btree::btree_find(calls, &id));
}

MessagesGroupChat* MessagesPbxSignaling::FindGroupChat(char const* group) const
{
    return static_cast<MessagesGroupChat*>(btree::btree_find(groupChats, group));
}

void MessagesPbxSignaling::CallEnter(MessagesCall* call)
{
    // btree_put and btree_get return the new root.
    calls = btree::btree_put(calls, call);
}

void MessagesPbxSignaling::CallLeave(MessagesCall* call)
{
    calls = btree::btree_get(calls, call);
}

void MessagesPbxSignaling::GroupChatEnter(MessagesGroupChat* chat)
{
    groupChats = btree::btree_put(groupChats, chat);
}

void MessagesPbxSignaling::GroupChatLeave(MessagesGroupChat* chat)
{
    groupChats = btree::btree_get(groupChats, chat);
}
