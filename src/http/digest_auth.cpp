/*
 * Parses a Digest challenge and builds the matching Authorization value. Challenge must succeed
 * before Answer: it resets and fills realm, nonce, opaque, the qop flag and the hash type, and
 * zeroes the nonce count. Each Answer then increments that count, hashes with Hex and quotes the
 * echoed parameters.
 */
#include "http/digest_auth.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "util/str.h"

namespace {

bool TokenByte(char c)
{
    // c is checked for zero first because strchr would otherwise match the terminator of its set.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && strchr("!#$%&'*+-.^_`|~", c));
}

void SkipBlanks(char const*& p)
{
    while (*p == ' ' || *p == '\t') p++;
}

// name=value pairs separated by commas, values tokens (with "/" and "=",
// as token68 allows) or quoted strings with backslash escapes.
bool ForEachParameter(char const* p, std::function<void(std::string const&, std::string const&)> const& take)
{
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == ',') p++;
        if (!*p) return true;
        char const* name = p;
        while (TokenByte(*p)) p++;
        std::string key(name, size_t(p - name));
        SkipBlanks(p);
        // A parameter needs a token name followed by '='; the post-increment also steps over that
        // byte.
        if (key.empty() || *p++ != '=') return false;
        SkipBlanks(p);
        std::string value;
        if (*p == '"') {
            for (p++; *p != '"'; p++) {
                // A backslash takes the next byte literally. A trailing backslash is kept, which
                // leaves the unterminated string to fail on the next turn.
                if (*p == '\\' && p[1]) p++;
                if (!*p) return false;
                value += *p;
            }
            p++;
        } else {
            while (TokenByte(*p) || *p == '/' || *p == '=') value += *p++;
        }
        SkipBlanks(p);
        // Anything but a comma or the end after a value makes the whole list malformed.
        if (*p && *p != ',') return false;
        take(key, value);
    }
}

std::string Quoted(std::string const& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

bool DigestAuth::Challenge(char const* parameters)
{
    realm.clear();
    nonce.clear();
    opaque.clear();
    algorithm = "MD5";
    hasOpaque = qop = stale = false;
    bool hasRealm = false, qopOffered = false;
    bool wellFormed = ForEachParameter(parameters ? parameters : "", [&](std::string const& key, std::string const& value) {
        if (strcasecmp(key.c_str(), "realm") == 0) {
            realm = value;
            hasRealm = true;
        } else if (strcasecmp(key.c_str(), "nonce") == 0) {
            nonce = value;
        } else if (strcasecmp(key.c_str(), "opaque") == 0) {
            opaque = value;
            hasOpaque = true;
        } else if (strcasecmp(key.c_str(), "algorithm") == 0) {
            algorithm = value;
        } else if (strcasecmp(key.c_str(), "stale") == 0) {
            stale = strcasecmp(value.c_str(), "true") == 0;
        } else if (strcasecmp(key.c_str(), "qop") == 0) {
            qopOffered = true;
            // The list is wrapped in commas and its blanks are turned into commas, so ",auth,"
            // matches the option auth alone and not auth-int: "auth-int, auth" becomes
            // ",auth-int,,auth,".
            std::string options = "," + value + ",";
            for (char& c : options)
                if (c == ' ' || c == '\t') c = ',';
            qop = strcasestr(options.c_str(), ",auth,") != nullptr;
        }
    });
    // A challenge that offers qop without plain auth is refused rather than answered without qop.
    if (!wellFormed || !hasRealm || nonce.empty() || (qopOffered && !qop)) return false;
    static struct {
        char const* name;
        hash_t type;
        bool session;
    } const algorithms[] = {
        {"MD5", HASH_MD5, false},
        {"MD5-sess", HASH_MD5, true},
        {"SHA-256", HASH_SHA256, false},
        {"SHA-256-sess", HASH_SHA256, true},
    };
    for (auto const& known : algorithms) {
        if (strcasecmp(algorithm.c_str(), known.name) == 0) {
            type = known.type;
            session = known.session;
            // A new challenge restarts the count, so the next Answer sends 1.
            nonceCount = 0;
            return true;
        }
    }
    return false;
}

std::string DigestAuth::Hex(std::string const& text) const
{
    hash h;
    h.init(type);
    h.update(text.data(), text.size());
    unsigned char digest[64];
    h.final(digest);
    char hex[129];
    str::from_hexmem(digest, unsigned(h.size()), hex);
    return hex;
}

std::string DigestAuth::Answer(char const* user, char const* password, char const* method, char const* uri,
                               char const* cnonce)
{
    char count[9];
    // nc is the count as eight lowercase hex digits: the first Answer after a challenge sends
    // 00000001.
    snprintf(count, sizeof(count), "%08x", ++nonceCount);
    std::string ha1 = Hex(std::string(user) + ":" + realm + ":" + password);
    // The -sess algorithms hash HA1 again together with the nonce and the cnonce.
    if (session) ha1 = Hex(ha1 + ":" + nonce + ":" + cnonce);
    std::string ha2 = Hex(std::string(method) + ":" + uri);
    // With qop=auth the response covers the nonce, nc, cnonce and qop; without it, only HA1, the
    // nonce and HA2.
    std::string response =
        qop ? Hex(ha1 + ":" + nonce + ":" + count + ":" + cnonce + ":auth:" + ha2) : Hex(ha1 + ":" + nonce + ":" + ha2);
    std::string value = "Digest username=\"" + Quoted(user) + "\",realm=\"" + Quoted(realm) + "\",nonce=\"" +
                        Quoted(nonce) + "\",uri=\"" + Quoted(uri) + "\",algorithm=" + algorithm + ",cnonce=\"" +
                        cnonce + "\",response=\"" + response + "\"";
    if (hasOpaque) value += ",opaque=\"" + Quoted(opaque) + "\"";
    if (qop) value += ",qop=auth,nc=" + std::string(count);
    return value;
}
