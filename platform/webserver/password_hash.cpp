/*
 * Turns passwords into the stored form and checks them against it. Make draws a random salt,
 * derives a 32-byte PBKDF2-HMAC-SHA256 key with the class's iteration count and writes both as
 * lowercase hex. Check parses a stored form back into count, salt and hash, derives again with
 * those and compares. Valid only parses, and Parse with Unhex accepts nothing but the exact
 * format, so any stray character rejects the whole form.
 */
#include "platform/webserver/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/secure_random.h"

namespace {

char const prefix[] = "pbkdf2-sha256$";
size_t const saltBytes = 16;
size_t const hashBytes = 32;
// The largest count has 8 digits, giving a form of 14 + 8 + 1 + 32 + 1 + 64 = 120 characters,
// which fits maxLength with its zero.
unsigned long const minIterations = 1000;
unsigned long const maxIterations = 10000000;

struct Parsed {
    unsigned long iterations;
    unsigned char salt[saltBytes];
    unsigned char hash[hashBytes];
};

void Hex(unsigned char const* bytes, size_t length, char* out)
{
    // Each snprintf writes two digits and a zero, and the next call overwrites that zero, so the
    // last one ends the string; out needs 2 * length + 1 bytes.
    for (size_t i = 0; i < length; i++) snprintf(out + 2 * i, 3, "%02x", bytes[i]);
}

int Nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Exactly 2 * length lowercase hexadecimal digits from `text`, ending at `end`.
bool Unhex(char const* text, char end, unsigned char* bytes, size_t length, char const*& next)
{
    for (size_t i = 0; i < length; i++) {
        int high = Nibble(text[2 * i]);
        // low is not read once high failed, so a zero that ends the text early is never stepped
        // past.
        int low = high < 0 ? -1 : Nibble(text[2 * i + 1]);
        if (low < 0) return false;
        bytes[i] = (unsigned char)(high << 4 | low);
    }
    next = text + 2 * length;
    return *next == end;
}

bool Parse(char const* stored, Parsed& out)
{
    if (!stored || strncmp(stored, prefix, sizeof(prefix) - 1)) return false;
    char const* p = stored + sizeof(prefix) - 1;
    // Requires a leading digit 1 to 9, since strtoul alone would also take spaces, a sign or
    // leading zeros.
    if (*p < '1' || *p > '9') return false;
    char* end = nullptr;
    out.iterations = strtoul(p, &end, 10);
    if (*end != '$' || out.iterations < minIterations || out.iterations > maxIterations) return false;
    char const* next;
    return Unhex(end + 1, '$', out.salt, saltBytes, next) && Unhex(next + 1, 0, out.hash, hashBytes, next);
}

bool Derive(char const* password, unsigned char const* salt, unsigned long iterations, unsigned char* hash)
{
    return PKCS5_PBKDF2_HMAC(password, int(strlen(password)), salt, int(saltBytes), int(iterations), EVP_sha256(),
                             int(hashBytes), hash) == 1;
}

}  // namespace

bool PasswordHash::Make(char const* password, char (&out)[maxLength])
{
    unsigned char salt[saltBytes];
    unsigned char hash[hashBytes];
    if (!SecureRandom::Fill(salt, sizeof(salt)) || !Derive(password, salt, iterations, hash)) return false;
    char saltHex[2 * saltBytes + 1];
    char hashHex[2 * hashBytes + 1];
    Hex(salt, saltBytes, saltHex);
    Hex(hash, hashBytes, hashHex);
    snprintf(out, maxLength, "%s%u$%s$%s", prefix, iterations, saltHex, hashHex);
    return true;
}

bool PasswordHash::Check(char const* password, char const* stored)
{
    Parsed parsed;
    unsigned char hash[hashBytes];
    if (!password || !Parse(stored, parsed) || !Derive(password, parsed.salt, parsed.iterations, hash)) return false;
    // CRYPTO_memcmp looks at all 32 bytes whatever the first difference, so the time taken does
    // not show how much of the hash matched.
    return CRYPTO_memcmp(hash, parsed.hash, hashBytes) == 0;
}

bool PasswordHash::Valid(char const* stored)
{
    Parsed parsed;
    return Parse(stored, parsed);
}
