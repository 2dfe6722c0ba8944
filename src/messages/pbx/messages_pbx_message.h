#pragma once
// One signalling message the app sends on the PBX link:
// {"mt":"Signaling","api":"PbxSignal","call":CALL,"sig":{"type":TYPE}}, to
// whose "sig" the sender adds what the type carries. Numbers and printed
// values go to the message's own scratch (`b`); strings are borrowed until
// the message is sent.

#include "util/json_io.h"

class MessagesPbxMessage {
public:
    MessagesPbxMessage(int call, char const* type);
    MessagesPbxMessage(MessagesPbxMessage const&) = delete;
    MessagesPbxMessage& operator=(MessagesPbxMessage const&) = delete;

    char scratch[128] = {};  // before `json`, which is made on it
    json_io json;
    char* b = scratch;  // where the next number or printed value goes
    unsigned short root;
    unsigned short sig;
};
