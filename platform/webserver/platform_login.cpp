/*
 * Answers the platform's own requests: serves the login page with its script and style, keeps
 * login sessions behind a cookie, and signs an app's login challenge for the logged-in user.
 * Answer dispatches on method and path after the origin tests. Login checks the password against
 * the users file, with the throttle and a decoy hash, and creates a session; Me and AppLogin find
 * their user through the session cookie. main uses an object only after Load succeeded, which
 * fills the app passwords and the decoy.
 */
#include "platform/webserver/platform_login.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "crypto/hash.h"
#include "platform/webserver/password_hash.h"
#include "platform/webserver/platform_login_page.h"
#include "platform/webserver/webserver_config.h"
#include "util/json_io.h"

namespace {

// Serves compares against it both with and without its trailing slash.
char const platformPrefix[] = "/platform/";
size_t const maxChallenge = 64;
// Room for the longest answer: every app of a user under every web path.
unsigned short const answerSize = 65535;

// Exact match of the whole request path, so "/platform/me/x" is not Me.
bool Is(PlatformRequest const& request, char const* path)
{
    return request.pathLength == strlen(path) && !memcmp(request.path, path, request.pathLength);
}

// Callers pass only fixed texts without quotes, which go into the JSON as they are.
void Error(PlatformResponse& response, unsigned status, char const* reason)
{
    response.status = status;
    response.body = std::string("{\"error\":\"") + reason + "\"}";
}

// Gives the 64 lowercase hexadecimal digits of the SHA-256 of `text`.
std::string HexSha256(std::string const& text)
{
    hash sha;
    sha.init(HASH_SHA256);
    sha.update(text.data(), text.size());
    unsigned char digest[32];
    sha.final(digest);
    char hex[65];
    for (unsigned i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// The JSON object of a request body, decoded into `buffer`; false when the
// body is no JSON object.
bool ParseBody(PlatformRequest const& request, char (&buffer)[PlatformLogin::maxBody + 1], json_io& json)
{
    // An absent body or one over maxBody bytes is refused before copying; the copy gets a zero
    // after its last byte so buffer holds a terminated text.
    if (!request.body || request.bodyLength > PlatformLogin::maxBody) return false;
    memcpy(buffer, request.body, request.bodyLength);
    buffer[request.bodyLength] = 0;
    // Only a top-level object passes, so item 0 is the object the callers then query by member
    // name.
    return json.decode() && json.item_count() && json.at(0).type == json_io::OBJECT;
}

std::string Encode(json_io& json)
{
    // The string is sized to answerSize, the writer's limit, then cut to what was written; an
    // answer that does not fit comes back as "{}".
    std::string out(answerSize, '\0');
    char* end = &out[0];
    if (!json.write(0, end, answerSize)) return "{}";
    out.resize(size_t(end - &out[0]));
    return out;
}

// The session token of the request's Cookie field, or empty.
std::string CookieToken(char const* cookie)
{
    // Example: for "a=1; platform_session=abc" the part "a=1" is skipped, then the 20-byte part
    // starts with the 16-byte name and "=", giving "abc"; "platform_sessions=x" fails the "="
    // test.
    size_t nameLength = strlen(PlatformLogin::cookieName);
    for (char const* p = cookie; p && *p;) {
        while (*p == ' ' || *p == ';') p++;
        size_t length = strcspn(p, ";");
        if (length > nameLength && !strncmp(p, PlatformLogin::cookieName, nameLength) && p[nameLength] == '=')
            return std::string(p + nameLength + 1, length - nameLength - 1);
        p += length;
    }
    return "";
}

bool ValidChallenge(char const* challenge)
{
    // Accepts 1 to 64 lowercase hexadecimal digits; null counts as empty and fails.
    size_t length = challenge ? strlen(challenge) : 0;
    if (!length || length > maxChallenge) return false;
    for (size_t i = 0; i < length; i++)
        if (!strchr("0123456789abcdef", challenge[i])) return false;
    return true;
}

bool FirstLine(char const* file, std::string& line)
{
    std::ifstream in(file, std::ios::binary);
    if (!in || !std::getline(in, line)) return false;
    // Drops the CR of a file with CRLF line ends; an empty first line counts as no password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return !line.empty();
}

}  // namespace

PlatformLogin::PlatformLogin(WebserverConfig const& config) : config(config)
{
    logFlags = config.logFlags;
}

bool PlatformLogin::Load(std::string& error)
{
    // A missing users setting and a failed load both return false, the first with its own text in
    // `error`.
    if (!config.users || !users.Load(config.users, error)) {
        if (!config.users) error = "no users file";
        return false;
    }
    apps.clear();
    for (unsigned i = 0; i < config.appPasswordCount; i++) {
        AppPassword const& setting = config.appPasswords[i];
        App app;
        app.path.assign(setting.path, setting.pathLength);
        if (!FirstLine(setting.file, app.password)) {
            error = std::string("no app password in ") + setting.file;
            return false;
        }
        apps.push_back(app);
    }
    char stored[PasswordHash::maxLength];
    // The decoy is a real stored form with the current count, so checking any password against it
    // costs a full derivation.
    if (!PasswordHash::Make("decoy", stored)) {
        error = "no random numbers for password salts";
        return false;
    }
    decoy = stored;
    return true;
}

bool PlatformLogin::Serves(char const* path, size_t length) const
{
    size_t prefixLength = sizeof(platformPrefix) - 1;
    // Example: "/", "/platform" and "/platform/me" are served; "/platformx" is not, since its
    // tenth byte is neither the end nor "/".
    return (length == 1 && path[0] == '/') ||
           (length >= prefixLength - 1 && !memcmp(path, platformPrefix, prefixLength - 1) &&
            (length == prefixLength - 1 || path[prefixLength - 1] == '/'));
}

void PlatformLogin::Answer(PlatformRequest const& request, long long now, PlatformResponse& response)
{
    bool read = request.method == PlatformRequest::GET || request.method == PlatformRequest::HEAD;
    bool post = request.method == PlatformRequest::POST;
    if (!read && !post) return Error(response, 405, "method not allowed");
    // The page itself is served before the Sec-Fetch-Site test, whatever that field says.
    if (read && Is(request, "/")) {
        response.type = "text/html; charset=utf-8";
        response.page = true;
        response.body = platformLoginPage;
        return;
    }
    // A request without Sec-Fetch-Site passes here; with it, the value must be "same-origin" or
    // "none", the latter for an address typed or opened from a bookmark.
    if (request.fetchSite && strcmp(request.fetchSite, "same-origin") && strcmp(request.fetchSite, "none"))
        return Error(response, 403, "not from this site");
    if (read && Is(request, "/platform/login.js")) {
        response.type = "text/javascript; charset=utf-8";
        response.body = platformLoginScript;
        return;
    }
    if (read && Is(request, "/platform/login.css")) {
        response.type = "text/css; charset=utf-8";
        response.body = platformLoginStyle;
        return;
    }
    if (read && Is(request, "/platform/me")) return Me(request, now, response);
    // Unknown paths get 404 and a GET of a known POST path gets 405, both before the Origin test.
    bool known = Is(request, "/platform/login") || Is(request, "/platform/logout") || Is(request, "/platform/app-login");
    if (!known) return Error(response, 404, "not found");
    if (!post) return Error(response, 405, "method not allowed");
    if (!SameOrigin(request)) return Error(response, 403, "not from this site");
    if (Is(request, "/platform/login")) return Login(request, now, response);
    if (Is(request, "/platform/logout")) return Logout(request, response);
    AppLogin(request, now, response);
}

// The page's own origin, as a browser names it in Origin: the scheme of the
// connection and the Host the request was sent to.
bool PlatformLogin::SameOrigin(PlatformRequest const& request) const
{
    if (!request.origin || !request.host || !*request.host) return false;
    char const* scheme = request.encrypted ? "https://" : "http://";
    size_t schemeLength = strlen(scheme);
    char const* rest = !strncmp(request.origin, scheme, schemeLength) ? request.origin + schemeLength : nullptr;
    return rest && !strcasecmp(rest, request.host) &&
           (!request.fetchSite || !strcmp(request.fetchSite, "same-origin"));
}

PlatformUser const* PlatformLogin::SessionUser(PlatformRequest const& request, long long now)
{
    std::string token = CookieToken(request.cookie);
    // Null when the request has no token, when the sessions give no user for it, or when that user
    // is not in the users file.
    char const* sip = token.empty() ? nullptr : sessions.Find(token.c_str(), now);
    return sip ? users.Find(sip) : nullptr;
}

void PlatformLogin::Me(PlatformRequest const& request, long long now, PlatformResponse& response)
{
    PlatformUser const* user = SessionUser(request, now);
    if (!user) return Error(response, 401, "not logged in");
    // The adders borrow the texts: the list must not move while they wait.
    std::vector<std::string> urls;
    // Reserved to the exact count pushed below, so push_back never reallocates.
    urls.reserve(apps.size() * user->apps.size());
    char scratch[1];
    json_io json(scratch);
    unsigned short root = json.add_object(json_io::NONE, nullptr);
    json.add_string(root, "sip", user->sip.c_str());
    json.add_string(root, "dn", user->dn.c_str());
    unsigned short list = json.add_array(root, "apps");
    for (App const& app : apps)
        for (std::string const& name : user->apps) {
            // A name ending in "~readonly" with at least one character before it gets the
            // read-only topic page; example: app path "/a" and name "x" give
            // "/a/quenlix-topic.htm?app=x".
            bool readonly = name.size() > 9 && !name.compare(name.size() - 9, 9, "~readonly");
            urls.push_back(app.path + (readonly ? "/quenlix-topic~readonly.htm?app=" : "/quenlix-topic.htm?app=") +
                           name);
            unsigned short entry = json.add_object(list, nullptr);
            json.add_string(entry, "name", name.c_str());
            json.add_string(entry, "url", urls.back().c_str());
        }
    unsigned short manager = json.add_array(root, "manager");
    // Every configured web path, in configured order; the page script uses the first.
    for (App const& app : apps) json.add_string(manager, nullptr, app.path.c_str());
    response.body = Encode(json);
}

void PlatformLogin::Login(PlatformRequest const& request, long long now, PlatformResponse& response)
{
    char buffer[maxBody + 1];
    json_io json(buffer);
    if (!ParseBody(request, buffer, json)) return Error(response, 400, "bad request");
    char const* sip = json.get_string(0, "sip");
    char const* password = json.get_string(0, "password");
    // A missing field or an invalid name gets the same 401 text as a wrong password, without
    // counting as a failure.
    if (!sip || !password || !UsersFile::ValidName(sip, strlen(sip), false))
        return Error(response, 401, "wrong name or password");
    std::string addressKey = std::string("address:") + request.remote;
    std::string userKey = "user:" + std::string(sip);
    // Lowercased so that case variants of one name share one failure count.
    for (char& c : userKey) c = char(tolower((unsigned char)c));
    long long wait = throttle.Wait(addressKey.c_str(), now);
    long long userWait = throttle.Wait(userKey.c_str(), now);
    // The longer of the two waits applies, so changing names does not escape the address's count
    // and changing addresses does not escape the name's.
    if (userWait > wait) wait = userWait;
    if (wait) {
        Log(LOG_WEBSERVER, "PlatformLogin throttled login of %s from %s", sip, request.remote);
        response.retryAfter = wait;
        return Error(response, 429, "too many attempts");
    }
    PlatformUser const* user = users.Find(sip);
    // The hash check runs before the user test, against the decoy for an unknown name, so both
    // cases cost one derivation and give the same answer.
    bool ok = PasswordHash::Check(password, user ? user->hash.c_str() : decoy.c_str()) && user;
    if (!ok) {
        // Both keys count the failure; on success only the user key is cleared below.
        throttle.Failed(addressKey.c_str(), now);
        throttle.Failed(userKey.c_str(), now);
        Log(LOG_WEBSERVER, "PlatformLogin failed login of %s from %s", sip, request.remote);
        return Error(response, 401, "wrong name or password");
    }
    throttle.Succeeded(userKey.c_str());
    char token[LoginSessions::tokenLength + 1];
    if (!sessions.Create(user->sip.c_str(), now, token)) return Error(response, 500, "no session");
    Log(LOG_WEBSERVER, "PlatformLogin %s logged in from %s", user->sip.c_str(), request.remote);
    // Over TLS the cookie is never sent in the clear; a plain listener has no other way.
    response.setCookie = std::string(cookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                         std::to_string(LoginSessions::ageLimit) + (request.encrypted ? "; Secure" : "");
    response.body = "{\"ok\":true}";
}

void PlatformLogin::Logout(PlatformRequest const& request, PlatformResponse& response)
{
    std::string token = CookieToken(request.cookie);
    // The cookie is cleared with Max-Age=0 whether or not there was a token or a session.
    if (!token.empty()) sessions.End(token.c_str());
    response.setCookie = std::string(cookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
    response.body = "{\"ok\":true}";
}

PlatformLogin::App const* PlatformLogin::AppOf(char const* path) const
{
    App const* found = nullptr;
    size_t length = strlen(path);
    for (App const& app : apps) {
        size_t n = app.path.size();
        // Whole-segment prefix, where n == 1 lets "/" hold every path; example: with "/" and "/a"
        // configured, "/a/b" goes to "/a" and "/b" to "/".
        bool holds = length >= n && !memcmp(path, app.path.data(), n) && (length == n || path[n] == '/' || n == 1);
        if (holds && (!found || n > found->path.size())) found = &app;
    }
    return found;
}

void PlatformLogin::AppLogin(PlatformRequest const& request, long long now, PlatformResponse& response)
{
    PlatformUser const* user = SessionUser(request, now);
    if (!user) return Error(response, 401, "not logged in");
    char buffer[maxBody + 1];
    json_io json(buffer);
    if (!ParseBody(request, buffer, json)) return Error(response, 400, "bad request");
    char const* app = json.get_string(0, "app");
    char const* challenge = json.get_string(0, "challenge");
    char const* path = json.get_string(0, "path");
    // The challenge must be 1 to 64 lowercase hexadecimal digits; app is checked against the
    // user's list next and path through AppOf.
    if (!app || !path || !ValidChallenge(challenge)) return Error(response, 400, "bad request");
    // The user's apps are checked before the path lookup, so an app the user lacks gets 403 even
    // when no web path holds "path".
    if (!user->Uses(app)) return Error(response, 403, "app not allowed");
    App const* instance = AppOf(path);
    if (!instance) return Error(response, 404, "no such app");

    // The text of "info" is part of the digest: it is written once, by the
    // same writer as the app's, and sent as it is.
    char infoScratch[1];
    json_io info(infoScratch);
    unsigned short infoRoot = info.add_object(json_io::NONE, nullptr);
    unsigned short list = info.add_array(infoRoot, "apps");
    for (std::string const& name : user->apps) {
        unsigned short entry = info.add_object(list, nullptr);
        info.add_string(entry, "name", name.c_str());
    }
    std::string infoText = Encode(info);
    // The guid is fixed per user: the first 32 hexadecimal digits of the SHA-256 of "guid:"
    // followed by the sip.
    std::string guid = HexSha256("guid:" + user->sip).substr(0, 32);
    // The fields are joined with ":" in this fixed order and end with the app password of the
    // matched web path; changing the order or any field changes every digest.
    std::string digest = HexSha256(std::string(app) + ":" + config.domain + ":" + user->sip + ":" + guid + ":" +
                                   user->dn + ":" + infoText + ":" + challenge + ":" + instance->password);
    char scratch[1];
    json_io out(scratch);
    unsigned short root = out.add_object(json_io::NONE, nullptr);
    out.add_string(root, "app", app);
    out.add_string(root, "domain", config.domain);
    out.add_string(root, "sip", user->sip.c_str());
    out.add_string(root, "guid", guid.c_str());
    out.add_string(root, "dn", user->dn.c_str());
    // infoText goes in as raw JSON, so the bytes sent are the very bytes hashed into the digest.
    out.add_json(root, "info", infoText.c_str());
    out.add_string(root, "digest", digest.c_str());
    response.body = Encode(out);
}
