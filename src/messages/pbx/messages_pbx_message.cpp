/*
 * Starts the message's JSON on its own scratch, leaving `root` and `sig` for the sender; the call
 * id is printed through `b`.
 */
#include "messages/pbx/messages_pbx_message.h"

MessagesPbxMessage::MessagesPbxMessage(int call, char const* type) : json(scratch)
{
    root = json.add_object(json_io::NONE, nullptr);
    json.add_string(root, "mt", "Signaling");
    json.add_string(root, "api", "PbxSignal");
    json.add_int(root, "call", call, b);
    sig = json.add_object(root, "sig");
    json.add_string(sig, "type", type);
}
