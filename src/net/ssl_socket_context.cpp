/*
 * Builds and owns the OpenSSL contexts behind SSLSocketContext. Settings calls make a fresh
 * SSL_CTX through CreateNewSSLContext, Configure and UseCertificate, and only then replace the old
 * one; the default server and client contexts are otherwise made on first use by
 * CreateSSLInstance. Every context carries a pointer back to this object in its ex data slot,
 * which is how the static OpenSSL callbacks (verification, server name, new session, DTLS cookies)
 * find it through Of. Client connections get their server name and host check in PrepareClient and
 * resume a session taken from the cache, which NewSessionCallback refills as servers issue new
 * ones.
 */
#include "net/ssl_socket_context.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "net/certificates.h"
#include "net/openssl_error.h"
#include "net/openssl_instance.h"
#include "runtime/assertion.h"
#include "runtime/instance_log.h"

namespace {

char const SERVER_CERTIFICATE_FILE[] = "/home/root/ssl_cert/server.pem";
char const CIPHERS[] = "kEECDH:kEDH:RSA:!MD5:!RC4:!DES:!EXPORT:!NULL:!CAMELLIA:!SEED:!IDEA:!3DES:!DSS:!ADH";
char const SRTP_PROFILES[] = "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32";
// Sessions of this program's servers resume only there.
unsigned char const SESSION_ID_CONTEXT[] = "messages";
// Keeps the int cast given to BIO_new_mem_buf positive: 1 << 30 is 1073741824, below INT_MAX, so
// longer text is refused instead of wrapping.
unsigned long const PEM_TEXT_LIMIT = 1UL << 30;

int ContextIndex()
{
    // The slot is allocated once, on the first call, and shared by every SSLSocketContext; each
    // one stores its own pointer in it from Configure.
    static int const index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A numeric IPv4 or IPv6 address (IPv6 also in brackets), copied without the
// brackets into `address`.
bool NumericHost(char const* name, char* address, size_t size)
{
    size_t length = strlen(name);
    // "[::1]" has length 5; name then points at the first ':' and length becomes 3, so "::1" is
    // copied. "[]" leaves an empty text, which neither parse accepts.
    if (length >= 2 && name[0] == '[' && name[length - 1] == ']') {
        name++;
        length -= 2;
    }
    // The copy needs room for the terminator, so with size 64 a name of 64 characters or more
    // counts as not numeric.
    if (length >= size) return false;
    memcpy(address, name, length);
    address[length] = 0;
    unsigned char binary[sizeof(in6_addr)];
    // binary is sized for IPv6 and so also holds an IPv4 address; only whether the text parses is
    // used, not the bytes.
    return inet_pton(AF_INET, address, binary) == 1 || inet_pton(AF_INET6, address, binary) == 1;
}

bool SameName(char const* a, char const* b)
{
    // Two nulls compare equal, so ServerFor(nullptr) finds the default entry, and a null name
    // never matches a named entry.
    if (!a || !b) return a == b;
    return strcasecmp(a, b) == 0;
}

}  // namespace

// One server certificate in its own OpenSSL context; no host name for the default one.
struct SSLSocketContext::ServerCertificate : istd::listElement<ServerCertificate> {
    // An empty host name is stored as null, making it the default entry just like a null one; the
    // name is copied and owned here.
    ServerCertificate(char const* hostName, SSL_CTX* context)
        : hostName(hostName && *hostName ? strdup(hostName) : nullptr), context(context)
    {
    }
    ~ServerCertificate() override
    {
        SSL_CTX_free(context);
        free(hostName);
    }
    char* const hostName;
    SSL_CTX* context;
};

// The assertion stops construction if the stack cannot be allocated or cookieSecret cannot be
// filled, since every DTLS cookie is derived from that secret.
SSLSocketContext::SSLSocketContext(IInstanceLog* log) : log(log), trusted(sk_X509_new_null())
{
    ASSERT(trusted && RAND_bytes(cookieSecret, sizeof(cookieSecret)) == 1,
           "SSLSocketContext: no memory or no random bytes");
}

SSLSocketContext::~SSLSocketContext()
{
    // The cache is emptied first, while the contexts its sessions were stored with still exist.
    sessions.Clear();
    while (ServerCertificate* server = servers.front()) delete server;
    SSL_CTX_free(client);
    // Frees each trusted certificate and then the stack; the contexts' stores took their own
    // references when the certificates were added.
    sk_X509_pop_free(trusted, X509_free);
}

SSLSocketContext* SSLSocketContext::Of(SSL const* ssl)
{
    // Null for a context that Configure never set up, because its slot is then unset; every caller
    // checks for that.
    return static_cast<SSLSocketContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
}

// ---- settings --------------------------------------------------------------

void SSLSocketContext::EnableDTLS(bool enable)
{
    // The method, DTLS or TLS, is fixed when a context is created, so contexts made before this
    // call would not follow it.
    ASSERT(servers.empty() && !client, "SSLSocketContext::EnableDTLS after a certificate was set");
    dtls = enable;
}

void SSLSocketContext::SetServerCertificate(unsigned char const* cert, unsigned long length, char const* hostName)
{
    if (log)
        log->Log(LOG_TLS, "SSLSocketContext::SetServerCertificate certLen:%u hostName:%s", unsigned(length),
                 hostName ? hostName : "");
    // The new context is built before anything is replaced, so a failure leaves the current
    // certificate in use.
    SSL_CTX* context = CreateNewSSLContext(log, true, cert, length, hostName);
    if (!context) return;
    // Null and empty names both select the default entry. An existing entry gets its context
    // swapped in place and keeps its list position, so the first entry stays the default.
    if (ServerCertificate* existing = ServerFor(hostName && *hostName ? hostName : nullptr)) {
        SSL_CTX_free(existing->context);
        existing->context = context;
        return;
    }
    // With no entries yet, a named certificate becomes the first entry and so also serves as the
    // default.
    servers.append(new ServerCertificate(hostName, context));
}

void SSLSocketContext::SetClientCertificate(unsigned char const* cert, unsigned long length, char const* hostName)
{
    if (log)
        log->Log(LOG_TLS, "SSLSocketContext::SetClientCertificate certLen:%u hostName:%s", unsigned(length),
                 hostName ? hostName : "");
    SSL_CTX* context = CreateNewSSLContext(log, false, cert, length, hostName);
    if (!context) return;
    // Cached sessions were made by the old client context, which is freed next.
    sessions.Clear();
    SSL_CTX_free(client);
    client = context;
}

void SSLSocketContext::SetVerifyServer(bool verify)
{
    // A session made without the check would resume without it.
    if (verify != verifyServer) sessions.Clear();
    verifyServer = verify;
}

bool SSLSocketContext::AddTrustedCertificates(char const* file)
{
    // A file that cannot be opened leaves in null: the loop then reads nothing, BIO_free accepts
    // null, and the call ends in the logged false.
    BIO* in = BIO_new_file(file, "r");
    int added = 0;
    while (X509* certificate = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr) {
        // The stack keeps the reference that PEM_read_bio_X509 returned. A client context that
        // already exists also gets the certificate in its store now; contexts made later get it
        // through Trust.
        sk_X509_push(trusted, certificate);
        if (client) X509_STORE_add_cert(SSL_CTX_get_cert_store(client), certificate);
        added++;
    }
    BIO_free(in);
    // Any certificate read counts as success, even when a parse error stopped the file part way.
    if (added) {
        ERR_clear_error();  // the end of the file reads as an error
        return true;
    }
    if (log)
        log->Log(LOG_TLS, "SSLSocketContext::AddTrustedCertificates no certificate read from %s: %s", file,
                 OpenSSLErrorText().text);
    return false;
}

// ---- OpenSSL contexts ------------------------------------------------------

SSL_CTX* SSLSocketContext::CreateNewSSLContext(IInstanceLog* log, bool server, unsigned char const* cert,
                                               unsigned long length, char const* hostName)
{
    (void)hostName;  // chosen by the caller's list, not by OpenSSL
    SSL_METHOD const* method = dtls ? (server ? DTLS_server_method() : DTLS_client_method())
                                    : (server ? TLS_server_method() : TLS_client_method());
    SSL_CTX* context = SSL_CTX_new(method);
    // SSL_CTX_free accepts null, so this one path covers both a failed SSL_CTX_new and a failed
    // Configure.
    if (!context || !Configure(context, server)) {
        if (log)
            log->Log(LOG_TLS, "OpenSSL::CreateNewSSLContext server:%s failed:%s (%p,%d)", server ? "true" : "false",
                     OpenSSLErrorText().text, static_cast<void const*>(cert), int(length));
        SSL_CTX_free(context);
        return nullptr;
    }
    // A client context without a certificate needs none. A server context always goes on, and
    // UseCertificate loads the file when cert is null.
    if ((cert || server) && !UseCertificate(log, context, cert, length)) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

bool SSLSocketContext::Configure(SSL_CTX* context, bool server)
{
    // Set first so that every callback installed below can reach this object through Of.
    SSL_CTX_set_ex_data(context, ContextIndex(), this);
    if (!SSL_CTX_set_min_proto_version(context, dtls ? DTLS1_2_VERSION : TLS1_2_VERSION)) return false;
    if (!dtls) SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    if (!SSL_CTX_set_cipher_list(context, CIPHERS)) return false;
    if (!SSL_CTX_set_default_verify_paths(context)) return false;
    // The context default for servers asks clients for a certificate, which VerifyCallback only
    // logs. Client connections replace this mode per SSL in PrepareClient.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCallback);
    if (dtls) {
        SSL_CTX_set_info_callback(context, OpenSSLInstance::DTLSInfoCallback);
        // 0 means success here.
        if (SSL_CTX_set_tlsext_use_srtp(context, SRTP_PROFILES) != 0) return false;
        if (server) {
            // The server makes a client repeat its hello with a cookie from GenerateCookie before
            // any handshake state is kept; VerifyCookie checks the returned cookie.
            SSL_CTX_set_options(context, SSL_OP_COOKIE_EXCHANGE);
            SSL_CTX_set_cookie_generate_cb(context, GenerateCookie);
            SSL_CTX_set_cookie_verify_cb(context, VerifyCookie);
        }
    }
    if (server) {
        SSL_CTX_set_tlsext_servername_callback(context, ServerNameCallback);
        // The callback receives this object directly as its argument and uses it to switch to the
        // context of a named certificate.
        SSL_CTX_set_tlsext_servername_arg(context, this);
        // Without a session id context OpenSSL refuses to resume sessions while peer verification
        // is set; the length leaves out the terminating null.
        return SSL_CTX_set_session_id_context(context, SESSION_ID_CONTEXT, sizeof(SESSION_ID_CONTEXT) - 1) == 1;
    }
    // Sessions are taken as each arrives (with TLS 1.3 after the handshake, in
    // a ticket) and kept here only, in the context's own cache.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // With internal storage off, sessions reach the cache only through this callback.
    SSL_CTX_sess_set_new_cb(context, NewSessionCallback);
    // Copies the certificates trusted so far; later ones are added directly by
    // AddTrustedCertificates.
    Trust(context);
    return true;
}

void SSLSocketContext::Trust(SSL_CTX* context)
{
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (int i = 0; i < sk_X509_num(trusted); i++) X509_STORE_add_cert(store, sk_X509_value(trusted, i));
}

// Certificate, private key (PKCS#8 or RSA) and chain from the PEM text; without
// one (servers only), from the server's file. False after logging.
bool SSLSocketContext::UseCertificate(IInstanceLog* log, SSL_CTX* context, unsigned char const* cert,
                                      unsigned long length)
{
    // Only server contexts arrive here without text (see CreateNewSSLContext), so the file
    // fallback is for servers only.
    if (!cert) {
        if (SSL_CTX_use_certificate_chain_file(context, SERVER_CERTIFICATE_FILE) == 1 &&
            SSL_CTX_use_PrivateKey_file(context, SERVER_CERTIFICATE_FILE, SSL_FILETYPE_PEM) == 1)
            return true;
        if (log)
            log->Log(LOG_TLS, "OpenSSL::CreateNewSSLContext server:%s failed:%s (%p,%d)", "true",
                     OpenSSLErrorText().text, static_cast<void const*>(cert), int(length));
        return false;
    }
    // Two BIOs over the same text, because each read advances its BIO: one reads the certificates
    // in order, the other finds the private key wherever it stands. Over the limit both stay null
    // and the first branch below logs the failure.
    BIO* certificates = length <= PEM_TEXT_LIMIT ? BIO_new_mem_buf(cert, int(length)) : nullptr;
    BIO* keys = length <= PEM_TEXT_LIMIT ? BIO_new_mem_buf(cert, int(length)) : nullptr;
    X509* leaf = nullptr;
    EVP_PKEY* key = nullptr;
    // Collects the certificates that follow the leaf.
    STACK_OF(X509)* chain = sk_X509_new_null();
    bool used = false;
    if (!certificates || !keys || !chain) {
        if (log) log->Log(LOG_TLS, "OpenSSL::CreateNewSSLContext BIO_new_mem_buf failed: %s", OpenSSLErrorText().text);
    }
    else if (!(leaf = PEM_read_bio_X509(certificates, nullptr, nullptr, nullptr))) {
        if (log)
            log->Log(LOG_TLS, "OpenSSL::CreateNewSSLContext reading certificate failed: %s", OpenSSLErrorText().text);
    }
    else if (!(key = PEM_read_bio_PrivateKey(keys, nullptr, nullptr, nullptr))) {
        if (log)
            log->Log(LOG_TLS, "OpenSSL::CreateNewSSLContext reading private key failed: %s", OpenSSLErrorText().text);
    }
    else if (SSL_CTX_use_certificate(context, leaf) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1 ||
             SSL_CTX_check_private_key(context) != 1) {
        if (log)
            log->Log(LOG_TLS, "OpenSSL::CreateNewSSLContext using certificate/key failed: %s",
                     OpenSSLErrorText().text);
    }
    else {
        while (X509* further = PEM_read_bio_X509(certificates, nullptr, nullptr, nullptr)) sk_X509_push(chain, further);
        ERR_clear_error();  // the end of the text reads as an error
        // A chain that does not verify here is still sent: the client decides.
        if (sk_X509_num(chain)) ValidateCertificate(log, cert, length);
        // set1 takes its own references, so the local chain is still freed below.
        used = SSL_CTX_set1_chain(context, chain) == 1;
        if (!used && log) log->Log(LOG_TLS, "SSLSocketContext::CreateNewSSLContext SSL_CTX_set1_chain failed");
    }
    // Runs on every path, and each free accepts null, so whatever step failed, everything made so
    // far is released; the context holds its own references to the leaf, the key and the chain.
    sk_X509_pop_free(chain, X509_free);
    EVP_PKEY_free(key);
    X509_free(leaf);
    BIO_free(keys);
    BIO_free(certificates);
    return used;
}

SSLSocketContext::ServerCertificate* SSLSocketContext::ServerFor(char const* hostName)
{
    // Linear search, and the first match wins; a null hostName finds the default entry.
    for (ServerCertificate* server = servers.front(); server; server = server->goNext())
        if (SameName(server->hostName, hostName)) return server;
    return nullptr;
}

SSL_CTX* SSLSocketContext::DefaultServerContext(IInstanceLog* connectionLog)
{
    // A failed load is logged and leaves the list empty, so the next server connection tries
    // again.
    if (servers.empty()) {
        SSL_CTX* context = CreateNewSSLContext(connectionLog, true, nullptr, 0, nullptr);
        if (!context) return nullptr;
        servers.append(new ServerCertificate(nullptr, context));
    }
    return servers.front()->context;
}

SSL_CTX* SSLSocketContext::ClientContext(IInstanceLog* connectionLog)
{
    // A failed attempt leaves client null and is tried again on the next connection.
    if (!client) client = CreateNewSSLContext(connectionLog, false, nullptr, 0, nullptr);
    return client;
}

// ---- connections -----------------------------------------------------------

OpenSSLInstance* SSLSocketContext::CreateSSLInstance(IInstanceLog* connectionLog, bool server, char const* serverName)
{
    // For clients an empty name means no server name is sent and no session is resumed; with
    // verifyServer set the connection fails in PrepareClient.
    char const* name = serverName ? serverName : "";
    SSL_CTX* context = server ? DefaultServerContext(connectionLog) : ClientContext(connectionLog);
    SSL* ssl = context ? SSL_new(context) : nullptr;
    if (!ssl) {
        connectionLog->Log(LOG_TLS, "OpenSSL::CreateSSLInstance server:%s failed:%s", name,
                           context ? OpenSSLErrorText().text : "no OpenSSL context");
        return nullptr;
    }
    auto* instance = new OpenSSLInstance(ssl, connectionLog, dtls, server ? nullptr : serverName);
    if (dtls) {
        // Memory buffers know no path MTU.
        SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
        // Every DTLS record then fits in a datagram of DTLS_MTU, which is 1200 bytes.
        SSL_set_mtu(ssl, DTLS_MTU);
    }
    if (server) {
        SSL_set_accept_state(ssl);
        return instance;
    }
    SSL_set_connect_state(ssl);
    if (!PrepareClient(instance, ssl, context, name)) {
        delete instance;
        return nullptr;
    }
    return instance;
}

bool SSLSocketContext::PrepareClient(OpenSSLInstance* instance, SSL* ssl, SSL_CTX* context, char const* name)
{
    IInstanceLog* connectionLog = instance->Log();
    // Big enough for the longest IPv6 text (45 characters) and its terminator; NumericHost treats
    // longer names as not numeric.
    char address[64];
    bool numeric = NumericHost(name, address, sizeof(address));
    // A server name is never an address.
    if (*name && !numeric && SSL_set_tlsext_host_name(ssl, name) != 1) {
        connectionLog->Log(LOG_TLS, "OpenSSL::CreateSSLInstance server:%s failed:%s", name, OpenSSLErrorText().text);
        return false;
    }
    // Copied to the instance so that VerifyCallback decides by the setting the connection was made
    // with.
    instance->verifyServer = verifyServer;
    SSL_set_verify(ssl, verifyServer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, VerifyCallback);
    if (verifyServer) {
        // Without a name there is nothing to match the certificate against, so a checked
        // connection is refused.
        if (!*name) {
            connectionLog->Log(LOG_TLS, "OpenSSL::CreateSSLInstance server:%s failed:%s", name,
                               "no server name to check the certificate against");
            return false;
        }
        // "*.example.com" still matches, but partial wildcards such as "w*.example.com" do not.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // An IP literal is matched against the certificate's IP addresses; other names are matched
        // as host names.
        bool named = numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address) == 1
                             : SSL_set1_host(ssl, name) == 1;
        if (!named) {
            connectionLog->Log(LOG_TLS, "OpenSSL::CreateSSLInstance server:%s failed:%s", name,
                               OpenSSLErrorText().text);
            return false;
        }
    }
    // Sessions are keyed by name, so without one there is nothing to resume.
    if (!*name) return true;
    if (SSL_SESSION* session = sessions.Take(name, context)) {
        SSL_set_session(ssl, session);
        // Take handed over one reference and SSL_set_session takes its own, so this frees only the
        // reference that Take returned.
        SSL_SESSION_free(session);
    }
    return true;
}

// ---- OpenSSL's callbacks ---------------------------------------------------

// Clients that check the server fail on the first error; everyone else, servers
// asking for a client certificate included, only logs it.
int SSLSocketContext::VerifyCallback(int preverified, X509_STORE_CTX* store)
{
    // During a handshake OpenSSL stores the SSL in the store context's ex data at this index.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    OpenSSLInstance* instance = ssl ? OpenSSLInstance::Of(ssl) : nullptr;
    if (!preverified && instance)
        instance->Log()->Log(LOG_TLS, "X509 certificate error %d (depth %d)", X509_STORE_CTX_get_error(store),
                             X509_STORE_CTX_get_error_depth(store));
    // Only an instance with verifyServer set passes a failure on and ends the handshake. For
    // example, preverified 0 with verifyServer false returns 1, so the handshake continues after
    // the logged error.
    return instance && instance->verifyServer ? preverified : 1;
}

int SSLSocketContext::ServerNameCallback(SSL* ssl, int*, void* argument)
{
    auto* self = static_cast<SSLSocketContext*>(argument);
    char const* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    OpenSSLInstance* instance = OpenSSLInstance::Of(ssl);
    // Without a requested name or an instance the connection stays on the default context.
    if (!name || !instance) return SSL_TLSEXT_ERR_OK;
    instance->Log()->Log(LOG_TLS, "SSLSocketContext::ServerNameCallback serverName:%s", name);
    ServerCertificate* server = self->ServerFor(name);
    // An unknown name stays on the default context, and a context already in use is not set again.
    if (server && server->context != SSL_get_SSL_CTX(ssl)) instance->SetSSLContext(server->context);
    return SSL_TLSEXT_ERR_OK;
}

int SSLSocketContext::NewSessionCallback(SSL* ssl, SSL_SESSION* session)
{
    SSLSocketContext* self = Of(ssl);
    OpenSSLInstance* instance = OpenSSLInstance::Of(ssl);
    // Returning 1 hands the reference to the cache, which then owns it, as Add states.
    if (!self || !instance || !instance->Peer()) return 0;  // OpenSSL keeps its reference
    self->sessions.Add(instance->Peer(), SSL_get_SSL_CTX(ssl), session);
    return 1;
}

// Over memory buffers the peer's address is not known here: the cookie binds
// the peer text of the connection to this context's secret.
void SSLSocketContext::Cookie(SSL* ssl, unsigned char* cookie, unsigned* length)
{
    OpenSSLInstance* instance = OpenSSLInstance::Of(ssl);
    char const* peer = instance && instance->Peer() ? instance->Peer() : "";
    // Every connection without a peer text gets the same cookie, derived from the secret alone.
    HMAC(EVP_sha256(), cookieSecret, sizeof(cookieSecret), reinterpret_cast<unsigned char const*>(peer),
         strlen(peer), cookie, length);
}

int SSLSocketContext::GenerateCookie(SSL* ssl, unsigned char* cookie, unsigned* length)
{
    SSLSocketContext* self = Of(ssl);
    // Returning 0 means no cookie could be made.
    if (!self) return 0;
    self->Cookie(ssl, cookie, length);
    return 1;
}

int SSLSocketContext::VerifyCookie(SSL* ssl, unsigned char const* cookie, unsigned length)
{
    SSLSocketContext* self = Of(ssl);
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned expectedLength = 0;
    if (self) self->Cookie(ssl, expected, &expectedLength);
    // The lengths are compared first so that CRYPTO_memcmp reads only within both buffers; it
    // takes the same time wherever the bytes differ.
    if (self && length == expectedLength && CRYPTO_memcmp(cookie, expected, length) == 0) return 1;
    if (OpenSSLInstance* instance = OpenSSLInstance::Of(ssl)) instance->Log()->Log(LOG_TLS, "Verify cookie failed!");
    return 0;
}
