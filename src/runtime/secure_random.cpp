#include "runtime/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "runtime/debug.h"

bool SecureRandom::Fill(void* buffer, size_t length)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        ssize_t got = getrandom(p + done, length - done, 0);
        if (got == -1) {
            int error = errno;
            if (error == EINTR) continue;
            debug->printf("SecureRandom: getrandom failed (%u: %s)", static_cast<unsigned>(error), strerror(error));
            memset(buffer, 0, length);
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool SecureRandom::GetChars(char* buf, unsigned n, random_char_t type)
{
    char const* alphabet = RandomAlphabet(type);
    // One byte per character: 256 is a multiple of 64, so the low 6 bits are
    // uniform and no value has to be thrown away.
    unsigned char bytes[64];
    for (unsigned i = 0; i < n;) {
        unsigned chunk = n - i < sizeof(bytes) ? n - i : sizeof(bytes);
        if (!Fill(bytes, chunk)) return false;
        for (unsigned j = 0; j < chunk; j++) buf[i++] = alphabet[bytes[j] & 63];
    }
    return true;
}
