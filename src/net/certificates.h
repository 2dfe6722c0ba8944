#pragma once
// Certificates for the rest of the program: a new self-signed certificate, the
// fingerprint of a certificate, and the check of a certificate chain. All take
// PEM text; failures are logged under LOG_TLS (nothing is logged with a null
// log) and return null or false.

class IInstanceLog;

enum certificate_type_t {
    // RSA key of 2048 bits (exponent 65537), SHA-256 signature, valid for 3650
    // days from now, subject and issuer C=DE, O=quenlix, CN=localhost.
    CERTIFICATE_RSA = 0,
};

enum fingerprint_t {
    FINGERPRINT_MD5 = 0,
    FINGERPRINT_SHA1 = 1,
    FINGERPRINT_SHA224 = 2,
    FINGERPRINT_SHA256 = 3,
    FINGERPRINT_SHA384 = 4,
    FINGERPRINT_SHA512 = 5,
};

// The size of a fingerprint buffer; the digest fills its start.
unsigned const FINGERPRINT_BUFFER_SIZE = 64;

// A new self-signed certificate: one buffer (malloc, the caller frees it) with
// the PEM certificate followed by the PEM private key (PKCS#8), and its length
// in *length (a 0 byte follows, not counted). Null for any other type.
unsigned char* CreateCertificate(IInstanceLog* log, unsigned long* length, certificate_type_t type);

// The raw digest of the first certificate of `cert` (PEM) in a buffer of
// FINGERPRINT_BUFFER_SIZE bytes (malloc, the caller frees it), zero-filled after
// the digest. Without a certificate the server's own, "/home/root/ssl_cert/server.pem".
unsigned char* CertificateFingerprint(IInstanceLog* log, unsigned char const* cert, unsigned long length,
                                      fingerprint_t method);
// Bytes of the digest of `method`, 0 for an unknown one.
unsigned FingerprintLength(fingerprint_t method);

// Whether the first certificate of `cert` (PEM) verifies against the system's
// trusted certificates, with the further certificates of the text as
// intermediates. A root among them is not trusted for being there.
bool ValidateCertificate(IInstanceLog* log, unsigned char const* cert, unsigned long length);
