/*
 * Runs one OpenSSL connection over two memory BIOs: WriteEncoded adds network bytes to the read
 * BIO, the SSL calls consume them and queue outgoing records in the write BIO, and ReadEncoded
 * drains those. Each SSL call first clears the thread's error queue, so HandleSSLCallResult sees
 * only that call's errors when it maps them to a TLSResult. The instance is stored in the SSL
 * object's ex data so that the static DTLS callback can find it.
 */
#include "net/openssl_instance.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "runtime/assertion.h"
#include "runtime/instance_log.h"

namespace {

// A DTLS record header: type, version, epoch, sequence number, then the length.
unsigned const DTLS_HEADER_LENGTH = 13;

int InstanceIndex()
{
    // The function-local static is allocated once, on first use, and shared by every instance, so
    // Of reads back the slot the constructor filled.
    static int const index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

BIO* NewMemoryBio()
{
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT(bio, "OpenSSLInstance: out of memory for a memory BIO");
    // Empty means "more to come", never end of file.
    BIO_set_mem_eof_return(bio, -1);
    return bio;
}

// OpenSSL takes int lengths in places; larger pieces go in several calls.
int ClampLength(unsigned long length)
{
    return length > INT_MAX ? INT_MAX : int(length);
}

}  // namespace

OpenSSLInstance::OpenSSLInstance(SSL* ssl, IInstanceLog* log, bool dtls, char const* peer)
    : ssl(ssl), readBio(NewMemoryBio()), writeBio(NewMemoryBio()), log(log),
      peer(peer && *peer ? strdup(peer) : nullptr), dtls(dtls)
{
    SSL_set_bio(ssl, readBio, writeBio);  // ssl owns both from now on
    // Lets Of, and through it DTLSInfoCallback, find this instance from the SSL pointer that
    // OpenSSL passes to callbacks.
    SSL_set_ex_data(ssl, InstanceIndex(), this);
}

OpenSSLInstance::~OpenSSLInstance()
{
    // This also frees readBio and writeBio, because SSL_set_bio gave them to ssl.
    SSL_free(ssl);
    free(peer);
}

OpenSSLInstance* OpenSSLInstance::Of(SSL const* ssl)
{
    return static_cast<OpenSSLInstance*>(SSL_get_ex_data(ssl, InstanceIndex()));
}

TLSResult OpenSSLInstance::HandleSSLCallResult(int result)
{
    // The result holds only if the caller cleared the queue before its SSL call; a stale entry
    // could be reported as this call's failure.
    int error = SSL_get_error(ssl, result);
    switch (error) {
    case SSL_ERROR_NONE: return TLSResult::Done;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: return TLSResult::Again;
    case SSL_ERROR_ZERO_RETURN:
        log->Log(LOG_TLS, "OpenSSLInstance::HandleSSLCallResult OpenSSL close %d %d", result, error);
        return TLSResult::Closed;
    default: {
        unsigned long code = ERR_peek_last_error();
        char text[256] = "";
        if (code) ERR_error_string_n(code, text, sizeof(text));
        log->Log(LOG_TLS, "OpenSSLInstance::HandleSSLCallResult OpenSSL error %d %d %d:%s", result, error, int(code),
                 text);
        ERR_clear_error();
        return TLSResult::Failed;
    }
    }
}

unsigned long OpenSSLInstance::WriteEncoded(void const* data, unsigned long length)
{
    // A length above INT_MAX is cut, and the shorter count that comes back tells the caller to
    // write the rest.
    int written = BIO_write(readBio, data, ClampLength(length));
    return written > 0 ? (unsigned long)written : 0;
}

TLSResult OpenSSLInstance::ReadDecoded(void* buffer, unsigned long length, unsigned long* got)
{
    ERR_clear_error();
    size_t read = 0;
    int result = SSL_read_ex(ssl, buffer, length, &read);
    *got = read;
    return result == 1 ? TLSResult::Done : HandleSSLCallResult(result);
}

TLSResult OpenSSLInstance::WriteDecoded(void const* data, unsigned long length)
{
    if (!length) return TLSResult::Done;
    ERR_clear_error();
    size_t written = 0;
    int result = SSL_write_ex(ssl, data, length, &written);
    return result == 1 ? TLSResult::Done : HandleSSLCallResult(result);
}

unsigned long OpenSSLInstance::ReadEncoded(void* buffer, unsigned long length)
{
    // Example: given 1200, with records of 100 and 1150 bytes waiting, only the first 100 bytes go
    // into this datagram.
    if (dtls) length = WholeRecords(length);
    int read = BIO_read(writeBio, buffer, ClampLength(length));
    return read > 0 ? (unsigned long)read : 0;
}

// The bytes of the records waiting that fit into `length` together; a first
// record longer than that is cut (the link's MTU is set below it).
unsigned long OpenSSLInstance::WholeRecords(unsigned long length) const
{
    char* data;
    long waiting = BIO_get_mem_data(writeBio, &data);
    unsigned long taken = 0;
    while (taken + DTLS_HEADER_LENGTH <= (unsigned long)waiting) {
        unsigned char const* header = reinterpret_cast<unsigned char const*>(data) + taken;
        // Bytes 11 and 12 of the header hold the payload length, big-endian; a payload of 87 makes
        // a record of 100.
        unsigned long record = DTLS_HEADER_LENGTH + ((unsigned long)header[11] << 8 | header[12]);
        if (taken + record > length) break;
        taken += record;
    }
    // When no whole record fits, the full length is returned and BIO_read cuts the first record.
    return taken ? taken : length;
}

TLSResult OpenSSLInstance::DoHandshake()
{
    ERR_clear_error();
    int result = SSL_do_handshake(ssl);
    return result == 1 ? TLSResult::Done : HandleSSLCallResult(result);
}

TLSResult OpenSSLInstance::DoShutdown()
{
    ERR_clear_error();
    int result = SSL_shutdown(ssl);
    // 0: our notification is queued, the peer's has not come; nothing waits for it.
    return result >= 0 ? TLSResult::Done : HandleSSLCallResult(result);
}

unsigned long OpenSSLInstance::BytesToSend() const
{
    return BIO_ctrl_pending(writeBio);
}

unsigned long OpenSSLInstance::DataPending() const
{
    return (unsigned long)SSL_pending(ssl) + BIO_ctrl_pending(readBio);
}

TLSResult OpenSSLInstance::ProcessRecords()
{
    ERR_clear_error();
    unsigned char byte;
    size_t got = 0;
    // Peeking at one byte makes OpenSSL process every record up to the first plaintext without
    // consuming that plaintext.
    int result = SSL_peek_ex(ssl, &byte, 1, &got);
    return result == 1 ? TLSResult::Done : HandleSSLCallResult(result);
}

bool OpenSSLInstance::PartialRecord() const
{
    // True when raw bytes are still in the read BIO, or when ssl holds data that is not yet
    // readable plaintext.
    return BIO_ctrl_pending(readBio) > 0 || (SSL_has_pending(ssl) && SSL_pending(ssl) == 0);
}

void OpenSSLInstance::SetShutdown()
{
    SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

void OpenSSLInstance::SetSSLContext(void* context)
{
    SSL_set_SSL_CTX(ssl, static_cast<SSL_CTX*>(context));
}

bool OpenSSLInstance::SessionReused() const
{
    return SSL_session_reused(ssl) == 1;
}

char const* OpenSSLInstance::SrtpProfile() const
{
    SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(ssl);
    return profile ? profile->name : nullptr;
}

void OpenSSLInstance::DTLSInfoCallback(SSL const* ssl, int where, int)
{
    if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
    if (OpenSSLInstance* instance = Of(ssl)) instance->ExportDTLSKeys();
}

void OpenSSLInstance::ExportDTLSKeys()
{
    static char const label[] = "EXTRACTOR-dtls_srtp";
    // keyed needs both a negotiated SRTP profile and a successful export; the label length leaves
    // out the array's terminating zero, and no context value is passed.
    keyed = SSL_get_selected_srtp_profile(ssl) &&
            SSL_export_keying_material(ssl, keyingMaterial, sizeof(keyingMaterial), label, sizeof(label) - 1,
                                       nullptr, 0, 0) == 1;
    // This is a get0 pointer borrowed from ssl, so it is not freed here.
    X509* certificate = SSL_get0_peer_certificate(ssl);
    unsigned size = 0;
    hasPeerFingerprint = certificate && X509_digest(certificate, EVP_sha256(), peerFingerprint, &size) == 1;
    // A failed export or digest leaves errors queued; clearing them keeps a later
    // HandleSSLCallResult from reporting them.
    ERR_clear_error();
}
