/*
 * Reads the server's PEM certificate file, or creates a certificate with CreateCertificate when
 * the file cannot be used. ReadFile tells a missing file (ENOENT from open) apart from one that is
 * unreadable or unsuitable. LoadServerCertificate stores the new certificate only when the file
 * was missing, writing it to a temporary file that is renamed into place.
 */
#include "platform/webserver/certificate_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/certificates.h"
#include "runtime/instance_log.h"

namespace {

// A certificate file beyond this is not one.
constexpr off_t maxFileSize = 1024 * 1024;

bool WriteAll(int fd, unsigned char const* data, unsigned long length)
{
    while (length) {
        ssize_t written = write(fd, data, length);
        // A call interrupted by a signal is retried. A result of 0 counts as failure, so the loop
        // never spins without progress.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= (unsigned long)written;
    }
    return true;
}

bool ReadAll(int fd, unsigned char* data, unsigned long length)
{
    while (length) {
        ssize_t got = read(fd, data, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        length -= (unsigned long)got;
    }
    return true;
}

// The file's bytes; null with errno set when it cannot be read.
unsigned char* ReadFile(IInstanceLog* log, char const* file, unsigned long* length)
{
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    unsigned char* text = nullptr;
    // Only a regular file of 1 byte up to maxFileSize is read. One extra byte is allocated for the
    // terminating 0.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= maxFileSize)
        text = (unsigned char*)malloc(size_t(info.st_size) + 1);
    else
        errno = EINVAL;
    if (text && !ReadAll(fd, text, (unsigned long)info.st_size)) {
        free(text);
        text = nullptr;
        errno = EIO;
    }
    // errno is saved around close so the caller sees the reason from open, the checks or the read.
    int error = errno;
    close(fd);
    errno = error;
    if (!text) return nullptr;
    text[info.st_size] = 0;
    *length = (unsigned long)info.st_size;
    log->Log(LOG_WEBSERVER, "Webserver TLS certificate from %s", file);
    return text;
}

bool StoreFile(char const* file, unsigned char const* text, unsigned long length)
{
    char temporary[4096];
    // The temporary name sits beside the file, so the rename stays in one directory. A name too
    // long for the buffer is refused.
    if (snprintf(temporary, sizeof(temporary), "%s.XXXXXX", file) >= int(sizeof(temporary))) return false;
    int fd = mkstemp(temporary);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, text, length) && fsync(fd) == 0;
    // close runs even after a failure. The rename happens only when every step succeeded;
    // otherwise the temporary file is removed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary, file) == 0;
    if (!ok) unlink(temporary);
    return ok;
}

}  // namespace

unsigned char* LoadServerCertificate(IInstanceLog* log, char const* file, unsigned long* length)
{
    if (unsigned char* stored = ReadFile(log, file, length)) return stored;
    // Only a missing file gets the new certificate stored. Any other read failure keeps the
    // certificate for this run and leaves the file untouched.
    bool absent = errno == ENOENT;
    if (!absent) log->Log(LOG_WEBSERVER, "Webserver cannot read the TLS certificate %s (%s)", file, strerror(errno));
    unsigned char* created = CreateCertificate(log, length, CERTIFICATE_RSA);
    if (!created) {
        log->Log(LOG_WEBSERVER, "Webserver could not create a TLS certificate");
        return nullptr;
    }
    if (!absent) return created;
    if (StoreFile(file, created, *length))
        log->Log(LOG_WEBSERVER, "Webserver created the self-signed TLS certificate %s", file);
    else
        log->Log(LOG_WEBSERVER, "Webserver cannot store the TLS certificate %s (%s), it lasts for this run", file,
                 strerror(errno));
    return created;
}
