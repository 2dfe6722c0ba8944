/*
 * Turns absolute http or https URLs into HTTPUrl fields (a TLS flag, host, numeric flag, port,
 * percent-decoded user and password, and a request resource), resolves references against a base
 * URL, checks resource text, compares origins, builds a Host value and masks passwords for
 * logging. Parse, Resolve and Resource first reject any text holding spaces, control bytes or DEL.
 * Resolve hands absolute and scheme-relative references to Parse and otherwise copies the base and
 * swaps its resource. Parse fills fields as it goes, so a failed call can leave some of them
 * changed.
 */
#include "http/http_url.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/str.h"
#include "util/uri_dissector.h"

namespace {

std::string Span(char const* start, char const* end)
{
    // Either pointer null means the dissector found no such part, which gives an empty string.
    return start && end ? std::string(start, size_t(end - start)) : std::string();
}

// "%XX" escapes to their bytes ("+" stays: user information is no form
// data); a decoded zero byte is dropped.
std::string PercentDecoded(std::string const& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // An escape needs two characters after "%": in "a%41", i is 1 and 3 < 4, so it becomes
        // "aA". A trailing "%4", or an escape whose digits fail the check below, stays as literal
        // text.
        if (text[i] == '%' && i + 2 < text.size()) {
            unsigned high = str::chr2hexval(text[i + 1]), low = str::chr2hexval(text[i + 2]);
            if (high < 16 && low < 16) {
                char byte = char(high << 4 | low);
                if (byte) out += byte;
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Bytes outside ASCII go into a request line as "%XX"; everything else was
// checked already and stays as it is.
std::string AsciiOnly(std::string const& text)
{
    static char const digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Byte 0xC3 becomes "%C3": 0xC3 >> 4 is 12, which gives 'C', and 0xC3 & 15 is 3.
        if (c < 0x80) {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

bool Clean(char const* text)
{
    for (; *text; text++) {
        unsigned char c = (unsigned char)*text;
        // Rejecting space and every byte below it keeps CR and LF out of the request line and
        // header fields.
        if (c <= ' ' || c == 0x7F) return false;
    }
    return true;
}

bool HasScheme(char const* text)
{
    // The scheme must start with a letter and reach ':' using only letters, digits, "+", "-" or
    // ".". So "mailto:x" counts, while "/a:b" and "a/b:c" do not.
    if (!((*text >= 'a' && *text <= 'z') || (*text >= 'A' && *text <= 'Z'))) return false;
    for (char const* p = text + 1; *p; p++) {
        if (*p == ':') return true;
        bool schemeByte = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                          *p == '+' || *p == '-' || *p == '.';
        if (!schemeByte) return false;
    }
    return false;
}

std::string WithoutFragment(char const* text)
{
    std::string out = text;
    size_t hash = out.find('#');
    if (hash != std::string::npos) out.erase(hash);
    return out;
}

// The folder of a resource: up to and including its last "/" before any query.
std::string Folder(std::string const& resource)
{
    // "/a/b?x=/y" cuts to "/a/b" and gives "/a/"; the query's slash is never taken for the
    // folder's.
    std::string path = resource.substr(0, resource.find('?'));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

}  // namespace

bool HTTPUrl::Parse(char const* url)
{
    if (!url || !Clean(url)) return false;
    std::vector<char> copy(url, url + strlen(url) + 1);
    uri_dissector uri;
    // A missing authority or hostname fails here, so relative references never pass Parse.
    if (!uri.dissect_uri(copy.data()) || !uri.start_authority || !uri.start_hostname) return false;
    std::string scheme = Span(uri.start_scheme, uri.end_scheme);
    if (strcasecmp(scheme.c_str(), "https") == 0)
        tls = true;
    else if (strcasecmp(scheme.c_str(), "http") == 0)
        tls = false;
    else
        return false;
    host = Span(uri.start_hostname, uri.end_hostname);
    // "[::1]" is stored as "::1"; HostField puts the brackets back for any host containing ':'.
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    if (host.empty()) return false;
    numeric = uri.start_numeric_host != nullptr;
    port = tls ? 443 : 80;
    if (uri.start_port) {
        std::string digits = Span(uri.start_port, uri.end_port);
        unsigned long value = strtoul(digits.c_str(), nullptr, 10);
        // An empty port, "0" or one above 65535 fails the whole parse.
        if (digits.empty() || value == 0 || value > 65535) return false;
        port = (unsigned short)value;
    }
    user = PercentDecoded(Span(uri.start_user, uri.end_user));
    password = PercentDecoded(Span(uri.start_password, uri.end_password));
    // The resource is everything between the authority and the fragment.
    char const* rest = uri.start_authority + strcspn(uri.start_authority, "/?#");
    resource = AsciiOnly(WithoutFragment(rest));
    if (resource.empty() || resource[0] != '/') resource.insert(0, "/");
    return true;
}

bool HTTPUrl::Resolve(HTTPUrl const& base, char const* reference)
{
    if (!reference || !*reference || !Clean(reference)) return false;
    // A reference starting "//" takes the base's scheme. Both branches clear the credentials, so a
    // resolved URL never carries user information, even if the reference holds some.
    if (HasScheme(reference) || (reference[0] == '/' && reference[1] == '/')) {
        std::string absolute = HasScheme(reference) ? reference : (base.tls ? "https:" : "http:") + std::string(reference);
        if (!Parse(absolute.c_str())) return false;
        user.clear();
        password.clear();
        return true;
    }
    std::string target = WithoutFragment(reference);
    // "?x" keeps the base path and replaces its query. Relative paths join the base folder as they
    // stand: base "/a/b" with "../c" gives "/a/../c".
    if (target[0] == '?')
        target = base.resource.substr(0, base.resource.find('?')) + target;
    else if (target[0] != '/')
        target = Folder(base.resource) + target;
    *this = base;
    user.clear();
    password.clear();
    resource = AsciiOnly(target);
    return true;
}

bool HTTPUrl::Resource(char const* text, std::string& out)
{
    if (!text || text[0] != '/' || !Clean(text)) return false;
    out = AsciiOnly(text);
    return true;
}

bool HTTPUrl::SameOrigin(HTTPUrl const& other) const
{
    return tls == other.tls && port == other.port && strcasecmp(host.c_str(), other.host.c_str()) == 0;
}

std::string HTTPUrl::HostField() const
{
    std::string field = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    // A default port is left out: https on 443 gives "h", while 8443 gives "h:8443".
    if (port != (tls ? 443 : 80)) field += ":" + std::to_string(port);
    return field;
}

std::string HTTPUrl::Masked(char const* url)
{
    std::string text = url ? url : "";
    size_t authority = text.find("://");
    if (authority != std::string::npos) {
        authority += 3;
        size_t end = text.find_first_of("/?#", authority);
        if (end == std::string::npos) end = text.size();
        size_t at = text.rfind('@', end);
        size_t colon = text.find(':', authority);
        if (at != std::string::npos && at >= authority && colon != std::string::npos && colon < at)
            text = text.substr(0, colon + 1) + "***" + text.substr(at);
    }
    for (char& c : text)
        if ((unsigned char)c < ' ' || c == 0x7F) c = '?';  // no line of the log is split
    return text;
}
