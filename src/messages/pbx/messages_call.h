#pragma once
// The common part of every call of the PBX signalling link
// (MessagesPbxSignaling): its id, its state and its place in the link's tree
// of calls, and the "conn" and "rel" it sends. Calls the PBX offers carry the
// PBX's ids, below 1; calls the app places carry ids of the link's own, 1 to
// 999999. No call carries 0.
//
// A call belongs to its link, which deletes what is left of its calls when the
// websocket closes; before that a call deletes itself when it is released.

#include "util/btree.h"

class MessagesPbxSignaling;
class json_io;

class MessagesCall : public btree {
public:
    enum State : unsigned char {
        RELEASED = 0,    // released, or not set up yet
        SETUP_SENT = 1,  // placed by the app
        PROCEEDING = 3,  // "call-proc" received
        ALERTING = 4,    // "alert" received
        OFFERED = 6,     // offered by the PBX, not answered yet
        CONNECTED = 10,  // "conn" sent or received
    };

    // Enters the link's tree under `id`, which no call of the link may carry.
    MessagesCall(MessagesPbxSignaling* signaling, int id);
    // Leaves the tree.
    ~MessagesCall() override;

    // Keyed by the id: the key is an `int const*`.
    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

    // A signalling message for this call: `sig` is the "sig" object of `json`
    // and `type` its "type"; `json` and the strings are valid for the call.
    // The call may delete itself here.
    virtual void Signaling(json_io& json, unsigned short sig, char const* src, char const* type) = 0;

    // "conn" (state CONNECTED) and "rel" (state RELEASED) for this call; once
    // the link is closing nothing goes out.
    void SendConn();
    void SendRel();

    MessagesPbxSignaling* const signaling;
    int const id;
    unsigned char state = RELEASED;

private:
    void SendSignal(char const* type);
};
