#pragma once
// The sessions of a context's client connections, kept for resumption and
// keyed by the server name they were made with. Each session is used once: a
// new connection to that name takes the newest, and gets new ones from the
// server in turn. At most MAX_SESSIONS are kept (the oldest is dropped first),
// and a name is forgotten with its last session.

#include <openssl/types.h>  // SSL_CTX

#include "util/btree.h"
#include "util/list.h"

class SSLCachedClientSession;
typedef struct ssl_session_st SSL_SESSION;  // as openssl/ssl.h declares it

class SSLClientSessionCache {
public:
    static constexpr unsigned MAX_SESSIONS = 100;

    SSLClientSessionCache() = default;
    ~SSLClientSessionCache();
    SSLClientSessionCache(SSLClientSessionCache const&) = delete;
    SSLClientSessionCache& operator=(SSLClientSessionCache const&) = delete;

    // Keeps `session` (the cache holds the reference it is given) for `peer`,
    // made by `context`.
    void Add(char const* peer, SSL_CTX* context, SSL_SESSION* session);
    // The newest resumable session of `peer` made by `context`, removed from the
    // cache (the caller frees it), or null. Sessions of the peer found expired
    // or of another context on the way are dropped.
    SSL_SESSION* Take(char const* peer, SSL_CTX const* context);
    void Clear();

    unsigned Sessions() const { return count; }
    unsigned Peers() const { return peers ? unsigned(peers->count) : 0; }
    unsigned SessionsOf(char const* peer) const;

private:
    void Remove(SSLCachedClientSession* session);

    btree* peers = nullptr;                 // SSLClientSessionPeer by name
    istd::list<SSLCachedClientSession> all;  // in the order they came, oldest first
    unsigned count = 0;
};
