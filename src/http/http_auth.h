#pragma once
// The authentication state of one client: its credentials, the method a
// server's 401 chose, and the Authorization value of each request. Each
// method is tried once per challenge; a Digest nonce the server calls stale
// is renewed (twice at most). NTLM authenticates a connection: its type 3
// message must go over the connection that carried the type 2 challenge, and
// a new connection starts the handshake again.

#include <string>

#include "http/digest_auth.h"
#include "http/ntlm.h"

class HTTPParser;

class HTTPAuth {
public:
    // `methods`: http_auth_method_t bits. Empty credentials are none.
    void SetCredentials(std::string const& user, std::string const& password, int methods);
    // Drops the credentials and the state (a redirect to another origin).
    void Forget();
    bool HasCredentials() const { return !user.empty(); }
    // The next request carries what the server asked for (or the connection
    // needs nothing more), so its body may go with it: no probe before it.
    bool ReadyForBody() const
    {
        return state == BASIC || state == DIGEST || state == NTLM_AUTHENTICATE || state == NTLM_DONE;
    }
    // The handshake is bound to the connection now.
    bool NeedsSameConnection() const { return state == NTLM_AUTHENTICATE; }
    // A new connection.
    void ConnectionReset();

    // A 401 answer. True when the request is to be sent again with
    // Authorization(); false when authentication failed, with the reason
    // (a text for the log) in `why`.
    bool Challenge(HTTPParser const& response, char const*& why);
    // A response other than 401: the credentials sent were taken.
    void Accepted();
    // The Authorization value for the next request, empty for none. False
    // when no random numbers could be had.
    bool Authorization(char const* method, char const* uri, std::string& value);

private:
    enum State {
        NONE,
        BASIC,
        DIGEST,
        NTLM_NEGOTIATE,     // type 1 is sent with the next request
        NTLM_AUTHENTICATE,  // type 3 is sent with the next request
        NTLM_DONE,          // the connection is authenticated
    };

    bool Choose(HTTPParser const& response, char const*& why);
    bool Renew(HTTPParser const& response, char const*& why);
    bool TakeType2(HTTPParser const& response, char const*& why);

    std::string user;
    std::string password;
    int methods = 0;
    State state = NONE;
    bool sent = false;  // the last request carried the current state's credentials
    unsigned staleRenewals = 0;
    DigestAuth digest;
    NtlmChallenge ntlmChallenge;
};
