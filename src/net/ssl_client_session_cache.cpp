/*
 * Keeps client TLS sessions for resumption, grouped in a tree of peers keyed by server name. Each
 * session sits in two lists: its peer's list, oldest first, and the cache's list of all sessions,
 * also oldest first, which Add uses to evict once MAX_SESSIONS is reached. The cache owns each
 * SSL_SESSION until Take hands one out, and a peer is deleted with its last session.
 */
#include "net/ssl_client_session_cache.h"

#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

class SSLCachedClientSession;

// The sessions kept for one server name, oldest first.
class SSLClientSessionPeer : public btree {
public:
    explicit SSLClientSessionPeer(char const* name) : name(strdup(name)) {}
    ~SSLClientSessionPeer() override { free(name); }
    // Both overloads compare by name with strcmp, so a char const* key finds the peer stored for
    // that string.
    int btree_compare(void* key) override { return strcmp(static_cast<char const*>(key), name); }
    int btree_compare(btree* other) override { return strcmp(static_cast<SSLClientSessionPeer*>(other)->name, name); }

    // The links of SSLCachedClientSession in its peer's list.
    struct Link : istd::listElement<Link> {
        explicit Link(SSLCachedClientSession* session) : session(session) {}
        SSLCachedClientSession* const session;
    };

    char* const name;
    istd::list<Link> sessions;
};

// In the cache's list of all sessions and, through its link, in its peer's list.
class SSLCachedClientSession : public istd::listElement<SSLCachedClientSession> {
public:
    SSLCachedClientSession(SSLClientSessionPeer* peer, SSL_CTX* context, SSL_SESSION* session)
        : peer(peer), context(context), session(session), inPeer(this)
    {
    }
    ~SSLCachedClientSession() override { SSL_SESSION_free(session); }

    SSLClientSessionPeer* const peer;
    SSL_CTX* const context;
    SSL_SESSION* session;
    SSLClientSessionPeer::Link inPeer;
};

namespace {

bool Usable(SSL_SESSION* session)
{
    // The session's age in seconds must be below its timeout: a session 1000 s old with a timeout
    // of 7200 s is usable.
    return SSL_SESSION_is_resumable(session) &&
           (long)time(nullptr) - SSL_SESSION_get_time(session) < SSL_SESSION_get_timeout(session);
}

}  // namespace

SSLClientSessionCache::~SSLClientSessionCache()
{
    Clear();
}

void SSLClientSessionCache::Add(char const* peer, SSL_CTX* context, SSL_SESSION* session)
{
    // Evicting before the lookup matters, because Remove may delete the very peer that is about to
    // be found.
    if (count >= MAX_SESSIONS) Remove(all.front());
    auto* entry = static_cast<SSLClientSessionPeer*>(btree::btree_find(peers, peer));
    if (!entry) {
        entry = new SSLClientSessionPeer(peer);
        peers = btree::btree_put(peers, entry);
    }
    auto* cached = new SSLCachedClientSession(entry, context, session);
    entry->sessions.append(&cached->inPeer);
    all.append(cached);
    count++;
}

SSL_SESSION* SSLClientSessionCache::Take(char const* peer, SSL_CTX const* context)
{
    auto* entry = static_cast<SSLClientSessionPeer*>(btree::btree_find(peers, peer));
    while (entry) {
        // The newest session is checked first; if it is unusable or belongs to another context, it
        // is discarded rather than kept.
        SSLCachedClientSession* newest = entry->sessions.back()->session;
        bool last = entry->sessions.front() == entry->sessions.back();
        SSL_SESSION* session = nullptr;
        if (newest->context == context && Usable(newest->session)) {
            session = newest->session;
            // Clearing the field hands ownership to the caller, so deleting the entry does not
            // free the session.
            newest->session = nullptr;
        }
        Remove(newest);
        if (session) return session;
        if (last) break;  // the peer went with its last session
    }
    return nullptr;
}

unsigned SSLClientSessionCache::SessionsOf(char const* peer) const
{
    auto* entry = static_cast<SSLClientSessionPeer*>(btree::btree_find(peers, peer));
    unsigned sessions = 0;
    for (auto* link = entry ? entry->sessions.front() : nullptr; link; link = link->goNext()) sessions++;
    return sessions;
}

void SSLClientSessionCache::Remove(SSLCachedClientSession* cached)
{
    SSLClientSessionPeer* peer = cached->peer;
    delete cached;  // unlinks itself from both lists
    count--;
    if (!peer->sessions.empty()) return;
    // The peer leaves the tree before it is freed, and peers keeps the root that comes back.
    peers = btree::btree_get(peers, peer);
    delete peer;
}

void SSLClientSessionCache::Clear()
{
    while (!all.empty()) Remove(all.front());
}
