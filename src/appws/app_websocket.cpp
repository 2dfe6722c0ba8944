#include "appws/app_websocket.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appws/json_api.h"
#include "appws/json_api_context.h"
#include "build.h"
#include "crypto/cipher.h"
#include "crypto/hash.h"
#include "runtime/instance_log.h"
#include "runtime/secure_random.h"
#include "util/json_io.h"
#include "util/str.h"
#include "webserver/plugin.h"

namespace {

// Every text message is written here before it is handed to the websocket,
// which copies it: one buffer for the loop thread, bounded by the largest
// websocket message (json_io::write counts its terminator in the limit).
char sendText[WS_MAX_DATA_SIZE];

constexpr size_t sha256HexLength = 64;

// Lowercase hexadecimal SHA-256 of the pieces joined by ":" (a null piece
// reads as empty) into `out` (sha256HexLength + 1 bytes).
void Sha256Hex(char* out, char const* const* pieces, size_t count)
{
    hash h;
    h.init(HASH_SHA256);
    for (size_t i = 0; i < count; i++) {
        if (i) h.update(":", 1);
        if (pieces[i]) h.update(pieces[i], strlen(pieces[i]));
    }
    unsigned char digest[32];
    h.final(digest);
    str::from_hexmem(digest, sizeof(digest), out);
}

// The most bytes json_io::write can produce for item `index` with its
// descendants, terminator included: every byte of a value may become six
// ("\u00XX"), every item adds a separator, every name its quotes and colon,
// every container its brackets.
size_t WrittenBound(json_io const& json, unsigned short index)
{
    size_t bound = 1;
    unsigned short end = json.nextindex(index);
    for (unsigned short i = index; i < end; i++) {
        json_io::item const& it = json.at(i);
        bound += 1;
        if (it.name) bound += strlen(it.name) + 3;
        if (it.type != json_io::VALUE) {
            bound += 2;
        }
        else if (it.value) {
            size_t length = it.count == 0xFFFF ? strlen(it.value) : it.count;
            bound += 2 + 6 * length * ((it.flags & json_io::UCS2) ? 3 : 1);
        }
    }
    return bound;
}

// The JSON text of item `index` in a heap buffer sized from it; null when it
// is longer than one write may be, or without memory.
char* JsonText(json_io& json, unsigned short index)
{
    size_t size = WrittenBound(json, index);
    if (size > USHRT_MAX) size = USHRT_MAX;
    char* text = static_cast<char*>(malloc(size));
    char* end = text;
    if (text && json.write(index, end, static_cast<unsigned short>(size))) return text;
    free(text);
    return nullptr;
}

// The url of the same page in this program's build: the segment between the
// last two "/" before any "?" is the build the client runs. Null when that
// segment does not start with a digit or already names this build; else a
// heap string sized from the url.
char* OtherBuildUrl(char const* url)
{
    char const* end = url + strcspn(url, "?");
    char const* first = nullptr;
    char const* last = nullptr;
    for (char const* p = url; p < end; p++) {
        if (*p != '/') continue;
        first = last;
        last = p;
    }
    if (!first) return nullptr;
    char const* segment = first + 1;
    size_t segmentLength = size_t(last - segment);
    size_t buildLength = strlen(MESSAGES_BUILD);
    if (!isdigit(static_cast<unsigned char>(*segment))) return nullptr;
    if (segmentLength == buildLength && !memcmp(segment, MESSAGES_BUILD, buildLength)) return nullptr;
    char const* rest = last + 1;
    size_t size = size_t(first - url) + 1 + buildLength + 1 + strlen(rest) + 1;
    char* other = static_cast<char*>(malloc(size));
    if (other) snprintf(other, size, "%.*s/%s/%s", int(first - url), url, MESSAGES_BUILD, rest);
    return other;
}

// RC4 keyed with seed, ":" and the session key; false when that key is longer
// than RC4 takes.
bool SessionCipher(Cipher& cipher, char const* seed, char const* sessionKey)
{
    unsigned char key[256];
    size_t seedLength = seed ? strlen(seed) : 0;
    size_t keyLength = strlen(sessionKey);
    if (seedLength + 1 + keyLength > sizeof(key)) return false;
    if (seedLength) memcpy(key, seed, seedLength);
    key[seedLength] = ':';
    memcpy(key + seedLength + 1, sessionKey, keyLength);
    cipher.Init(CIPHER_RC4, key, int(seedLength + 1 + keyLength), true);
    return true;
}

char* Copy(char const* s) { return str::malloc_strcpy(s); }

}  // namespace

AppWebsocket::AppWebsocket(IWebserverPlugin* plugin, IInstanceLog* log, JsonApiContext* jsonApiContext)
    : log(log), jsonApiContext(jsonApiContext)
{
    plugin->WebsocketAccept(this);
}

AppWebsocket::~AppWebsocket()
{
    // Without a close (the link went first) the APIs still have to let go;
    // whatever they send on the way out goes nowhere.
    websocket = nullptr;
    ApisClosed();
    ReleaseMessage();
    free(fragments);
    Free(pending);
    Clear(identity);
}

unsigned AppWebsocket::LogId() const { return unsigned(reinterpret_cast<uintptr_t>(this)); }

bool AppWebsocket::IsEncryptedConnection() const { return websocket && websocket->IsEncryptedConnection(); }

bool AppWebsocket::IsSysClientAuthenticated() const { return websocket && websocket->IsSysClientAuthenticated(); }

// ---- receiving ----

void AppWebsocket::WebsocketAcceptComplete(IWebsocket* accepted)
{
    websocket = accepted;
    if (closing) {
        websocket->Close();
        return;
    }
    ReadNext();
}

void* AppWebsocket::WebsocketRecvBuffer(size_t len)
{
    // Room for the NUL that makes the text a string.
    return malloc(len + 1);
}

void AppWebsocket::WebsocketRecvCanceled(IWebsocket*, void* buffer)
{
    receiving = false;
    free(buffer);
}

void AppWebsocket::ReadNext()
{
    ReleaseMessage();
    if (!websocket || receiving) return;
    receiving = true;
    websocket->Recv(nullptr, 0);
}

void AppWebsocket::ReleaseMessage()
{
    free(message);
    message = nullptr;
}

void AppWebsocket::WebsocketRecvResult(IWebsocket*, void* buffer, size_t len, bool text, bool fragment)
{
    receiving = false;
    char* data = static_cast<char*>(buffer);
    if (fragment || fragments) {
        bool kept = AppendFragment(data, len, text);
        free(data);
        if (!kept) return Error();
        if (fragment) return ReadNext();
        data = fragments;
        len = fragmentsLength;
        text = fragmentsText;
        fragments = nullptr;
        fragmentsLength = 0;
    }
    // An empty message comes without a buffer.
    if (!data && !(data = static_cast<char*>(malloc(1)))) return Error();
    data[len] = 0;
    message = data;
    Received(len, text);
}

bool AppWebsocket::AppendFragment(char const* data, size_t len, bool text)
{
    if (fragmentsLength + len > maxMessageLength) {
        free(fragments);
        fragments = nullptr;
        fragmentsLength = 0;
        return false;
    }
    char* grown = static_cast<char*>(realloc(fragments, fragmentsLength + len + 1));
    if (!grown) return false;
    if (!fragments) fragmentsText = text;
    if (len) memcpy(grown + fragmentsLength, data, len);
    fragments = grown;
    fragmentsLength += len;
    return true;
}

void AppWebsocket::Received(size_t len, bool text)
{
    if (!text) return AppWebsocketBinaryMessage(message, len);
    json_io json(message);
    char const* mt = json.decode() ? json.get_string(0, "mt") : nullptr;
    if (!mt) return Error();
    Dispatch(json, mt, json.get_string(0, "src"));
}

void AppWebsocket::AppWebsocketBinaryMessage(void const*, size_t) { ReadNext(); }

void AppWebsocket::Dispatch(json_io& json, char const* mt, char const* src)
{
    if (!strcmp(mt, "CheckBuild")) return CheckBuild(json, src);
    if (!strcmp(mt, "AppChallenge")) return Challenge(src);
    if (!strcmp(mt, "AppLogin")) return Login(json, src);
    if (!strcmp(mt, "AppCheckLogin")) {
        AppWebsocketCheckLogin(src, json.get_string(0, "app"), json.get_string(0, "challenge"),
                               json.get_string(0, "digest"));
        return ReadNext();
    }
    if (!connected) return Error();
    if (char const* api = json.get_string(0, "api")) return Api(json, api, mt, src);
    if (!strcmp(mt, "AppInfo")) return Info(json, src);
    if (!strcmp(mt, "Test")) return Test(src);
    AppWebsocketMessage(json, 0, mt, src);
}

void AppWebsocket::Error()
{
    log->Log(LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::Error", LogId());
    ReleaseMessage();
    AppWebsocketClose();
}

void AppWebsocket::AppWebsocketMessageComplete() { ReadNext(); }

// ---- the messages served here ----

void AppWebsocket::CheckBuild(json_io& json, char const* src)
{
    char const* url = json.get_string(0, "url");
    char* other = url ? OtherBuildUrl(url) : nullptr;
    char none[1];
    json_io reply(none);
    unsigned short root = reply.add_object(json_io::NONE, nullptr);
    reply.add_string(root, "mt", "CheckBuildResult");
    reply.add_string(root, "src", src);
    reply.add_string(root, "url", other);
    SendOwn(reply);
    free(other);
    ReadNext();
}

void AppWebsocket::Challenge(char const* src)
{
    uint32_t random[2];
    challenge[0] = 0;
    if (SecureRandom::Fill(random, sizeof(random)))
        snprintf(challenge, sizeof(challenge), "%08x%08x", unsigned(random[1]), unsigned(random[0]));
    char none[1];
    json_io reply(none);
    unsigned short root = reply.add_object(json_io::NONE, nullptr);
    reply.add_string(root, "mt", "AppChallengeResult");
    reply.add_string(root, "src", src);
    if (challenge[0]) reply.add_string(root, "challenge", challenge);
    if (websocket->IsSysClientAuthenticated()) reply.add_bool(root, "sysClient", true);
    SendOwn(reply);
    ReadNext();
}

void AppWebsocket::Login(json_io& json, char const* src)
{
    char const* domain = json.get_string(0, "domain");
    char const* sip = json.get_string(0, "sip");
    char const* guid = json.get_string(0, "guid");
    char const* dn = json.get_string(0, "dn");
    char const* app = json.get_string(0, "app");
    char const* digest = json.get_string(0, "digest");
    unsigned short infoIndex = json.get_object(0, "info");
    char* info = nullptr;
    bool complete = domain && sip && guid && dn && app && digest;
    if (!complete || (infoIndex != json_io::NONE && !(info = JsonText(json, infoIndex)))) {
        LoginResult(src, app, false);
        return ReadNext();
    }
    char const* password = websocket->IsSysClientAuthenticated() ? "" : AppWebsocketPassword();
    if (!password) {
        // A subclass that read on without completing the earlier login drops it.
        Free(pending);
        pending = new PendingLogin;
        Claim(pending->identity, domain, sip, guid, dn, app);
        pending->digest = Copy(digest);
        pending->info = info;
        pending->src = Copy(src);
        return AppWebsocketLogin(json, 0);
    }
    Identity claimed;
    Claim(claimed, domain, sip, guid, dn, app);
    char const* other = nullptr;
    bool ok = CheckLogin(claimed, info, digest, password) ||
              ((other = AppWebsocketPassword(domain)) && CheckLogin(claimed, info, digest, other));
    free(info);
    if (!ok) {
        // A failed attempt uses the challenge up and leaves any earlier login in force.
        challenge[0] = 0;
        Clear(claimed);
        LoginResult(src, app, false);
        return ReadNext();
    }
    LoggedIn(claimed, other ? other : password);
    LoginResult(src, app, true);
    if (AppWebsocketConnectComplete(json, 0)) ReadNext();
}

void AppWebsocket::AppWebsocketLogin(json_io&, unsigned short)
{
    AppWebsocketLoginComplete(nullptr, nullptr, 0);
    AppWebsocketMessageComplete();
}

bool AppWebsocket::AppWebsocketLoginComplete(char const* password, char* keyOut, size_t keyOutLen)
{
    if (!pending) return false;
    PendingLogin* login = pending;
    pending = nullptr;
    bool ok = password && CheckLogin(login->identity, login->info, login->digest, password);
    char* app = login->identity.app;
    if (ok) {
        LoggedIn(login->identity, password);
        if (keyOut && keyOutLen) str::to_str(sessionKey, keyOut, unsigned(keyOutLen < 65 ? keyOutLen : 65));
    }
    challenge[0] = 0;
    LoginResult(login->src, ok ? identity.app : app, ok);
    Free(login);
    return ok;
}

// The login digest: SHA-256 of app, domain, sip, guid, dn, the text of "info"
// when given, the challenge and the password, joined by ":". Without an open
// challenge nothing checks out.
bool AppWebsocket::CheckLogin(Identity const& claimed, char const* info, char const* digest, char const* password)
{
    if (!challenge[0] || !digest) return false;
    char const* pieces[8] = {claimed.app, claimed.domain, claimed.sip, claimed.guid, claimed.dn};
    size_t count = 5;
    if (info) pieces[count++] = info;
    pieces[count++] = challenge;
    pieces[count++] = password;
    char expected[sha256HexLength + 1];
    Sha256Hex(expected, pieces, count);
    return !strcmp(expected, digest);
}

// Commits the claimed identity (taking its strings) with the session key made
// from the challenge and the password that checked out.
void AppWebsocket::LoggedIn(Identity& claimed, char const* password)
{
    char const* pieces[] = {"quenlixAppSessionKey", challenge, password};
    Sha256Hex(sessionKey, pieces, 3);
    challenge[0] = 0;
    Clear(identity);
    identity = claimed;
    claimed = Identity();
    connected = true;
}

void AppWebsocket::LoginResult(char const* src, char const* app, bool ok)
{
    char none[1];
    json_io reply(none);
    unsigned short root = reply.add_object(json_io::NONE, nullptr);
    reply.add_string(root, "mt", "AppLoginResult");
    reply.add_string(root, "src", src);
    reply.add_string(root, "app", app);
    reply.add_string(root, "domain", AppWebsocketInstanceDomain());
    if (ok) reply.add_bool(root, "ok", true);
    SendOwn(reply);
}

void AppWebsocket::AppWebsocketCheckLogin(char const* src, char const* app, char const* loginChallenge,
                                          char const* digest)
{
    AppWebsocketCheckLoginComplete(src, app, loginChallenge, digest, AppWebsocketPassword());
}

void AppWebsocket::AppWebsocketCheckLoginComplete(char const* src, char const* app, char const* loginChallenge,
                                                  char const* digest, char const* password)
{
    bool ok = false;
    if (app && loginChallenge && digest && password) {
        // A login of `app` to this domain with empty sip, guid and dn and no info.
        char const* pieces[] = {app, identity.domain, "", "", "", loginChallenge, password};
        char expected[sha256HexLength + 1];
        Sha256Hex(expected, pieces, 7);
        ok = !strcmp(expected, digest);
    }
    char none[1];
    json_io reply(none);
    unsigned short root = reply.add_object(json_io::NONE, nullptr);
    reply.add_string(root, "mt", "AppCheckLoginResult");
    reply.add_string(root, "src", src);
    if (ok) reply.add_bool(root, "ok", true);
    SendOwn(reply);
}

void AppWebsocket::Info(json_io& json, char const* src)
{
    char const* app = json.get_string(0, "app");
    if (!app || !*app) app = identity.app;
    char none[1];
    json_io reply(none);
    unsigned short root = reply.add_object(json_io::NONE, nullptr);
    reply.add_string(root, "mt", "AppInfoResult");
    reply.add_string(root, "src", src);
    reply.add_string(root, "app", app);
    unsigned short info = reply.add_object(root, "info");
    log->Log(LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::AppWebsocketAppInfo app:%s", LogId(), app);
    AppWebsocketAppInfo(app, reply, info);
    unsigned short serviceInfo = reply.add_object(root, "serviceInfo");
    log->Log(LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::AppWebsocketServiceInfo app:%s", LogId(), app);
    AppWebsocketServiceInfo(app, reply, serviceInfo);
    reply.add_string(root, "deviceapp", AppWebsocketDeviceAppType(app));
    SendOwn(reply);
    ReadNext();
}

void AppWebsocket::Test(char const* src)
{
    char none[1];
    json_io reply(none);
    unsigned short root = reply.add_object(json_io::NONE, nullptr);
    reply.add_string(root, "mt", "TestResult");
    reply.add_string(root, "src", src);
    SendOwn(reply);
    ReadNext();
}

// ---- JSON APIs ----

void AppWebsocket::Api(json_io& json, char const* name, char const* mt, char const* src)
{
    JsonApi* api = FindApi(name);
    if (!api && jsonApiContext && AppWebsocketApiPermission(name)) {
        IJsonApiProvider* provider = jsonApiContext->FindProvider(name);
        if (provider && (api = provider->CreateJsonApi(this))) {
            RegisterJsonApi(api);
            api->JsonApiStart();
        }
    }
    if (!api) {
        log->Log(LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::Api %s not available, message %s dropped", LogId(), name, mt);
        return ReadNext();
    }
    api->Message(json, 0, mt, src);
}

JsonApi* AppWebsocket::FindApi(char const* name) const
{
    for (ApiEntry* e = apis.front(); e; e = e->goNext())
        if (!strcmp(e->api->Name(), name)) return e->api;
    return nullptr;
}

void AppWebsocket::RegisterJsonApi(JsonApi* api) { apis.append(new ApiEntry(api)); }

void AppWebsocket::UnRegisterJsonApi(JsonApi* api)
{
    for (ApiEntry* e = apis.front(); e;) {
        ApiEntry* next = e->goNext();
        if (e->api == api) delete e;
        e = next;
    }
}

// Each API hears of the end once, however often it was registered; it may
// delete itself meanwhile.
void AppWebsocket::ApisClosed()
{
    while (ApiEntry* e = apis.front()) {
        JsonApi* api = e->api;
        UnRegisterJsonApi(api);
        api->JsonApiConnectionClosed();
    }
}

void AppWebsocket::JsonApiMessage(json_io& json, char*) { Send(json, true); }

void AppWebsocket::JsonApiMessageComplete() { ReadNext(); }

bool AppWebsocket::JsonApiPermission(char const* api) { return AppWebsocketApiPermission(api); }

// ---- sending ----

bool AppWebsocket::AppWebsocketMessageSend(json_io& json, char*) { return Send(json, false); }

bool AppWebsocket::AppWebsocketMessageSendText(char const* text)
{
    return SendBytes(text, text ? strlen(text) : 0, true, false);
}

bool AppWebsocket::AppWebsocketMessageSendBinary(void const* data, size_t len)
{
    return SendBytes(data, len, false, false);
}

void AppWebsocket::SendOwn(json_io& json) { Send(json, true); }

// `own`: a send of this layer (its replies and the JSON APIs' messages), whose
// confirmation is consumed here and never reaches the subclass.
bool AppWebsocket::Send(json_io& json, bool own)
{
    if (!websocket || closing) return false;
    if (!json.item_count()) {
        log->Log(LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::AppWebsocketMessageSend nothing to send", LogId());
        return false;
    }
    char* end = sendText;
    if (!json.write(0, end, sizeof(sendText))) return TooLong();
    return SendBytes(sendText, size_t(end - sendText), true, own);
}

bool AppWebsocket::SendBytes(void const* data, size_t len, bool text, bool own)
{
    if (!websocket || closing) return false;
    if (len > WS_MAX_DATA_SIZE) return TooLong();
    if (text)
        log->Log(LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::AppWebsocketMessageSend %.*s connected:%s", LogId(),
                 int(len), static_cast<char const*>(data), connected ? "true" : "false");
    websocket->Send(data, len, text);
    if (own) sendCount++;
    return true;
}

// A message the websocket cannot carry: the peer would miss it, and whoever
// waits for its confirmation would wait for ever, so the websocket ends.
bool AppWebsocket::TooLong()
{
    log->Log(LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::AppWebsocketMessageSend longer than %u bytes, closing", LogId(),
             WS_MAX_DATA_SIZE);
    AppWebsocketClose();
    return false;
}

void AppWebsocket::WebsocketSendResult(IWebsocket*)
{
    if (sendCount) {
        sendCount--;
        return;
    }
    log->Log(LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::AppWebsocketSendResult", LogId());
    AppWebsocketSendResult();
}

// ---- closing ----

void AppWebsocket::AppWebsocketClose()
{
    if (closing) return;
    closing = true;
    // Before its accept completes there is nothing to close yet: the accept closes it.
    if (websocket) websocket->Close();
}

void AppWebsocket::WebsocketCloseComplete(IWebsocket*, ws_close_reason_t reason)
{
    log->Log(LOG_APP_WEBSOCKET, "AppWebsocket(%08x)::WebsocketCloseComplete reason:%u", LogId(), unsigned(reason));
    websocket = nullptr;
    closing = true;
    receiving = false;
    free(fragments);
    fragments = nullptr;
    fragmentsLength = 0;
    ApisClosed();
    AppWebsocketClosed();
}

// ---- values under the session key ----

size_t AppWebsocket::AppWebsocketEncrypt(char const* seed, char const* text, char* out, size_t outSize)
{
    if (!out || !outSize) return 0;
    out[0] = 0;
    size_t len = text ? strlen(text) : 0;
    Cipher cipher;
    if (outSize <= 2 * len || len > INT_MAX || !SessionCipher(cipher, seed, sessionKey)) return 0;
    unsigned char chunk[256];
    for (size_t done = 0; done < len;) {
        size_t n = len - done < sizeof(chunk) ? len - done : sizeof(chunk);
        cipher.Crypt(reinterpret_cast<unsigned char const*>(text) + done, chunk, int(n));
        str::from_hexmem(chunk, unsigned(n), out + 2 * done);
        done += n;
    }
    return 2 * len;
}

size_t AppWebsocket::AppWebsocketDecrypt(char const* seed, char const* hex, char* out, size_t outSize)
{
    if (!out || !outSize) return 0;
    out[0] = 0;
    size_t hexLength = hex ? strlen(hex) : 0;
    size_t len = hexLength / 2;
    Cipher cipher;
    if (hexLength % 2 || outSize <= len || len > INT_MAX || !SessionCipher(cipher, seed, sessionKey)) return 0;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
    if (str::to_hexmem(hex, bytes, unsigned(len), false) != len) {
        out[0] = 0;
        return 0;
    }
    cipher.Crypt(bytes, bytes, int(len));
    out[len] = 0;
    return len;
}

bool AppWebsocket::AppWebsocketHash(char const* seed, char const* data, char* out, size_t outSize)
{
    if (!out || !outSize) return false;
    out[0] = 0;
    if (outSize < sha256HexLength + 1) return false;
    char const* pieces[] = {seed, sessionKey, data};
    Sha256Hex(out, pieces, 3);
    return true;
}

// ---- identities ----

void AppWebsocket::Claim(Identity& identity, char const* domain, char const* sip, char const* guid, char const* dn,
                         char const* app)
{
    identity.domain = Copy(domain);
    identity.sip = Copy(sip);
    identity.guid = Copy(guid);
    identity.dn = Copy(dn);
    identity.app = Copy(app);
}

void AppWebsocket::Clear(Identity& identity)
{
    free(identity.domain);
    free(identity.sip);
    free(identity.guid);
    free(identity.dn);
    free(identity.app);
    identity = Identity();
}

void AppWebsocket::Free(PendingLogin*& login)
{
    if (!login) return;
    Clear(login->identity);
    free(login->digest);
    free(login->info);
    free(login->src);
    delete login;
    login = nullptr;
}
