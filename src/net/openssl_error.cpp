/*
 * Takes OpenSSL's newest queued error as text for a log line, then empties the queue.
 */
#include "net/openssl_error.h"

#include <openssl/err.h>

#include <cstring>

OpenSSLErrorText::OpenSSLErrorText()
{
    unsigned long code = ERR_peek_last_error();
    if (code) ERR_error_string_n(code, text, sizeof(text));
    else strcpy(text, "no error reported");
    ERR_clear_error();
}
