#pragma once
// The NTLM messages of an HTTP authentication: NEGOTIATE (type 1), CHALLENGE
// (type 2, from the server) and AUTHENTICATE (type 3) with NTLMv2 responses.
// The LAN Manager response field carries the LMv2 response; the older LM and
// NTLMv1 responses, which a captured exchange gives away to a brute force
// in hours, are never sent. No session key is exchanged: HTTP uses NTLM only
// to authenticate the connection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct NtlmChallenge {
    uint32_t flags = 0;
    uint8_t serverChallenge[8] = {};
    std::vector<uint8_t> targetInfo;  // the AV pairs as sent, EOL included; empty when none
    bool hasTimestamp = false;        // the target information carries the server's time
    uint8_t timestamp[8] = {};
};

class Ntlm {
public:
    static std::vector<uint8_t> NegotiateMessage();
    // False when the message is not a CHALLENGE, is too short for its fixed
    // part, or a field or AV pair lies outside it.
    static bool ParseChallenge(uint8_t const* data, size_t length, NtlmChallenge& challenge);
    // `user` may be "DOMAIN\user"; `filetime` is the client's time in 100 ns
    // units since 1601 (the server's is used when the challenge carries one).
    static std::vector<uint8_t> AuthenticateMessage(NtlmChallenge const& challenge, std::string const& user,
                                                    std::string const& password, uint8_t const clientChallenge[8],
                                                    uint64_t filetime);
    // The current time as NTLM counts it.
    static uint64_t FileTimeNow();
};
