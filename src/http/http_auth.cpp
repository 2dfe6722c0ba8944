/*
 * Runs one client's authentication as a small state machine. Challenge reads each 401 and then
 * picks a method (Choose), takes NTLM's type 2 message (TakeType2) or renews a stale Digest nonce
 * (Renew). Authorization then writes the header value for the state it reached. The `sent` flag
 * links the two: a 401 that answers credentials which went out moves the state on or ends it,
 * while a 401 that comes before they went out only asks for the request again. Accepted and
 * ConnectionReset adjust the NTLM states to what happened to the connection.
 */
#include "http/http_auth.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "http/http_client.h"
#include "runtime/secure_random.h"
#include "util/base64.h"
#include "webserver/http_parser.h"

namespace {

char const authenticate[] = "WWW-Authenticate";
// Renew refuses once this many renewals were made since Choose, so a server that calls every nonce
// stale gets three Digest answers in all.
unsigned const maxStaleRenewals = 2;
// The largest type 2 message decoded; TakeType2 decodes into a stack buffer of this size and
// refuses base64 text longer than 4*4096/3+4 = 5465 characters before decoding.
size_t const maxNtlmMessage = 4096;

// The parameters of the first challenge of `scheme` in the 401's fields
// (the text after the scheme's name), or null when it offers none.
char const* Offer(HTTPParser const& response, char const* scheme)
{
    size_t length = strlen(scheme);
    unsigned count = response.GetFieldValueCount(authenticate);
    for (unsigned i = 0; i < count; i++) {
        char const* value = response.GetFieldValue(authenticate, i);
        // Compared without regard to case; the name must then end the value or be followed by a
        // blank, so "NTLMv2" is not taken for "NTLM".
        if (strncasecmp(value, scheme, length) != 0) continue;
        char const* rest = value + length;
        // A bare scheme name yields an empty string, not null, which TakeType2 tells apart from an
        // absent scheme.
        if (!*rest) return rest;
        if (*rest != ' ' && *rest != '\t') continue;
        while (*rest == ' ' || *rest == '\t') rest++;
        return rest;
    }
    return nullptr;
}

std::string Base64(uint8_t const* data, size_t length)
{
    // Four characters for each started group of three bytes, plus a terminator: 5 bytes take
    // 4*((5+2)/3)+1 = 9 chars. The vector starts zeroed, so the text ends in a terminator in any
    // case.
    std::vector<char> text(4 * ((length + 2) / 3) + 1);
    encode_base64(data, text.data(), int(length));
    return text.data();
}

}  // namespace

void HTTPAuth::SetCredentials(std::string const& user, std::string const& password, int methods)
{
    this->user = user;
    this->password = password;
    this->methods = methods;
    // New credentials start over: an earlier method, handshake or sent flag no longer applies.
    state = NONE;
    sent = false;
}

void HTTPAuth::Forget()
{
    SetCredentials("", "", 0);
}

void HTTPAuth::ConnectionReset()
{
    // NTLM authenticates one connection, so a new connection needs the type 1 message again; Basic
    // and Digest states carry over unchanged.
    if (state == NTLM_AUTHENTICATE || state == NTLM_DONE) {
        state = NTLM_NEGOTIATE;
        sent = false;
    }
}

bool HTTPAuth::Challenge(HTTPParser const& response, char const*& why)
{
    why = "";
    if (!HasCredentials()) {
        why = "no credentials";
        return false;
    }
    // BASIC, NTLM_AUTHENTICATE and NTLM_DONE have no second try, so a further 401 in those states
    // means the credentials were refused.
    switch (state) {
    case NONE:
        return Choose(response, why);
    case NTLM_NEGOTIATE:
        if (sent) return TakeType2(response, why);
        return true;
    case DIGEST:
        if (sent) return Renew(response, why);
        return true;
    default:
        why = "credentials refused";
        return false;
    }
}

// The first of NTLM, Digest and Basic that the server offers and the user allows.
bool HTTPAuth::Choose(HTTPParser const& response, char const*& why)
{
    // A fresh choice resets the sent flag and the count of renewals.
    sent = false;
    staleRenewals = 0;
    if ((methods & HTTP_AUTH_NTLM) && Offer(response, "NTLM")) {
        state = NTLM_NEGOTIATE;
        return true;
    }
    // A Digest challenge that does not parse falls through to Basic instead of failing.
    char const* parameters = (methods & HTTP_AUTH_DIGEST) ? Offer(response, "Digest") : nullptr;
    if (parameters && digest.Challenge(parameters)) {
        state = DIGEST;
        return true;
    }
    if ((methods & HTTP_AUTH_BASIC) && Offer(response, "Basic")) {
        state = BASIC;
        return true;
    }
    why = "no usable authentication method";
    return false;
}

bool HTTPAuth::Renew(HTTPParser const& response, char const*& why)
{
    char const* parameters = Offer(response, "Digest");
    // Parsed into a copy, so the current challenge and its nonce count stay as they were when the
    // new challenge is refused.
    DigestAuth renewed;
    if (!parameters || !renewed.Challenge(parameters) || !renewed.Stale() || staleRenewals >= maxStaleRenewals) {
        why = "credentials refused";
        return false;
    }
    digest = renewed;
    staleRenewals++;
    sent = false;
    return true;
}

bool HTTPAuth::TakeType2(HTTPParser const& response, char const*& why)
{
    char const* token = Offer(response, "NTLM");
    if (!token || !*token) {
        why = "GetNTLMType3Message didn't receive Type 2 message";
        return false;
    }
    if (strlen(token) > 4 * maxNtlmMessage / 3 + 4) {
        why = "NTLM type 2 message too long";
        return false;
    }
    // sizeof(message) bounds the decode, and the length check above keeps the text within it.
    uint8_t message[maxNtlmMessage];
    unsigned length = decode_base64_bin(token, message, sizeof(message));
    if (!Ntlm::ParseChallenge(message, length, ntlmChallenge)) {
        why = "NTLM type 2 message malformed";
        return false;
    }
    state = NTLM_AUTHENTICATE;
    sent = false;
    return true;
}

void HTTPAuth::Accepted()
{
    // Only a type 3 message that actually went out marks the connection as authenticated.
    if (state == NTLM_AUTHENTICATE && sent) state = NTLM_DONE;
}

bool HTTPAuth::Authorization(char const* method, char const* uri, std::string& value)
{
    value.clear();
    switch (state) {
    case BASIC: {
        std::string pair = user + ":" + password;
        value = "Basic " + Base64(reinterpret_cast<uint8_t const*>(pair.data()), pair.size());
        break;
    }
    case DIGEST: {
        uint32_t random[2];
        // Eight random bytes become 16 hex digits: 0x0000002a and 0x00000001 give
        // "0000002a00000001".
        if (!SecureRandom::Fill(random, sizeof(random))) return false;
        char cnonce[17];
        snprintf(cnonce, sizeof(cnonce), "%08x%08x", random[0], random[1]);
        value = digest.Answer(user.c_str(), password.c_str(), method, uri, cnonce);
        break;
    }
    case NTLM_NEGOTIATE: {
        std::vector<uint8_t> message = Ntlm::NegotiateMessage();
        value = "NTLM " + Base64(message.data(), message.size());
        break;
    }
    case NTLM_AUTHENTICATE: {
        uint8_t clientChallenge[8];
        if (!SecureRandom::Fill(clientChallenge, sizeof(clientChallenge))) return false;
        std::vector<uint8_t> message =
            Ntlm::AuthenticateMessage(ntlmChallenge, user, password, clientChallenge, Ntlm::FileTimeNow());
        value = "NTLM " + Base64(message.data(), message.size());
        break;
    }
    // NONE and NTLM_DONE send no Authorization and leave `sent` as it was.
    default:
        return true;
    }
    sent = true;
    return true;
}
