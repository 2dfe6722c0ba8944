#pragma once
// The web server's own TLS certificate, kept in a PEM file (certificate and
// private key). A file that does not exist yet is made on the first start
// from a new self-signed certificate: written with mode 0600 to a temporary
// file beside it and renamed into place, so the key is never readable by
// others and a crash never leaves half a file behind.

class IInstanceLog;

// The PEM text (malloc, the caller frees it; a 0 byte follows, not counted in
// *length), or null with a log line. A file that exists but cannot be read is
// left alone: the certificate is then made for this run only.
unsigned char* LoadServerCertificate(IInstanceLog* log, char const* file, unsigned long* length);
