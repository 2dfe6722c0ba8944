#pragma once
// One TLS or DTLS connection of OpenSSL, run over two memory buffers: its owner
// feeds the bytes that came from the network in and takes the bytes to send
// out, so no OpenSSL call touches a descriptor or blocks. Created by
// SSLSocketContext::CreateSSLInstance; loop thread only.

#include <openssl/types.h>  // SSL, BIO, the callbacks' argument types

class IInstanceLog;

// The outcome of an engine call: done, waiting for more network bytes (the
// bytes to send must be taken out first), a close notification from the peer,
// or a failure (logged).
enum class TLSResult { Done, Again, Closed, Failed };

class OpenSSLInstance {
public:
    // Bytes of the DTLS-SRTP keying material (two keys of 16 and two salts of 14 bytes).
    static constexpr unsigned SRTP_KEYING_LENGTH = 60;

    // Takes `ssl` (freed by the destructor). `peer`: the server name a client
    // asked for (copied; null for none); it keys the session cache and the DTLS cookie.
    OpenSSLInstance(SSL* ssl, IInstanceLog* log, bool dtls, char const* peer);
    ~OpenSSLInstance();
    OpenSSLInstance(OpenSSLInstance const&) = delete;
    OpenSSLInstance& operator=(OpenSSLInstance const&) = delete;

    // Network bytes in; returns how many were taken (all of them unless memory ran out).
    unsigned long WriteEncoded(void const* data, unsigned long length);
    // Plaintext out into `buffer`, *got bytes with Done.
    TLSResult ReadDecoded(void* buffer, unsigned long length, unsigned long* got);
    // Plaintext in, all of it; its records wait in BytesToSend.
    TLSResult WriteDecoded(void const* data, unsigned long length);
    // Network bytes out, at most `length`. For DTLS one datagram: as many whole
    // records as fit into `length` (the link's MTU). 0 when nothing waits.
    unsigned long ReadEncoded(void* buffer, unsigned long length);
    TLSResult DoHandshake();
    // Queues the close notification.
    TLSResult DoShutdown();
    // Network bytes waiting to be taken out.
    unsigned long BytesToSend() const;
    // Bytes received and held: plaintext ready to read and records not yet decrypted.
    unsigned long DataPending() const;
    // Handles what has arrived (session tickets, alerts, a close notification)
    // up to the first plaintext, which stays for ReadDecoded.
    TLSResult ProcessRecords();
    // Part of a record has arrived and not the rest.
    bool PartialRecord() const;
    // The connection counts as closed both ways without any more messages (the
    // network connection ended cleanly without them): its session stays usable
    // for resumption. Nothing can be read afterwards.
    void SetShutdown();
    // Switches to another SSL_CTX (its certificate); for the server-name callback.
    void SetSSLContext(void* context);

    bool SessionReused() const;
    IInstanceLog* Log() const { return log; }
    char const* Peer() const { return peer; }
    // Clients check the server's certificate (set by the context).
    bool verifyServer = false;

    // DTLS-SRTP, after the handshake: the profile chosen (null for none), the
    // keying material exported with the label "EXTRACTOR-dtls_srtp", and the
    // SHA-256 fingerprint of the peer's certificate (null without one).
    char const* SrtpProfile() const;
    unsigned char const* SrtpKeyingMaterial() const { return keyed ? keyingMaterial : nullptr; }
    unsigned char const* PeerFingerprint() const { return hasPeerFingerprint ? peerFingerprint : nullptr; }
    // The info callback of DTLS contexts, which takes these at the end of the handshake.
    static void DTLSInfoCallback(SSL const* ssl, int where, int result);

    // The instance attached to an SSL object of OpenSSL's callbacks.
    static OpenSSLInstance* Of(SSL const* ssl);

private:
    TLSResult HandleSSLCallResult(int result);
    unsigned long WholeRecords(unsigned long length) const;
    void ExportDTLSKeys();

    SSL* const ssl;
    BIO* const readBio;   // network bytes in
    BIO* const writeBio;  // network bytes out
    IInstanceLog* const log;
    char* const peer;
    bool const dtls;
    bool keyed = false;
    bool hasPeerFingerprint = false;
    unsigned char keyingMaterial[SRTP_KEYING_LENGTH];
    unsigned char peerFingerprint[32];
};
