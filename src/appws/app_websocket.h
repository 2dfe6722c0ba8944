#pragma once
// The app side of one client websocket: JSON text messages, each an object
// with "mt" (the message type) and optionally "src" (echoed by the reply) and
// "api" (a JSON API sharing the websocket). This class serves what every app
// shares: the build check, the challenge login with the session key, the
// check of another app's login, app information, a test message, the routing
// to JSON APIs, and the encryption of values with the session key. Every other
// message goes to the subclass (AppWebsocketMessage).
//
// Life: made inside the web server's websocket listen result (the constructor
// accepts the websocket); not logged in (only "CheckBuild", "AppChallenge",
// "AppLogin" and "AppCheckLogin" are served, anything else closes); waiting
// for an asynchronous password check (AppWebsocketLogin, then
// AppWebsocketLoginComplete); logged in (Connected()); closing
// (AppWebsocketClose, or the client or the link went away); closed: every
// registered JSON API hears JsonApiConnectionClosed, then the subclass hears
// AppWebsocketClosed, the last call, after which it may delete the object.
// Deleting it earlier is allowed only once the web server link is gone.
//
// Messages are read one at a time: the next is read when the handling of the
// current one ends (AppWebsocketMessageComplete, at once for what this class
// answers itself). The strings of a message stay valid until then; its
// json_io only for the call. A text message is reassembled from its fragments
// up to maxMessageLength bytes; a longer one, one that is not JSON, or one
// without "mt" closes the websocket.

#include <cstddef>
#include <cstdint>

#include "appws/json_api_connection.h"
#include "util/list.h"
#include "webserver/websocket.h"

class IInstanceLog;
class IWebserverPlugin;
class JsonApi;
class JsonApiContext;
class json_io;

class AppWebsocket : public UWebsocket, public IJsonApiConnection {
public:
    // The longest text message, fragments joined.
    static constexpr size_t maxMessageLength = 65536;
    static constexpr size_t challengeLength = 16;   // lowercase hexadecimal
    static constexpr size_t sessionKeyLength = 64;  // lowercase hexadecimal

    // Inside UWebserverPlugin::WebserverPluginWebsocketListenResult only: accepts
    // the websocket offered there. `jsonApiContext` (may be null) is the
    // instance's registry of JSON API providers; it outlives the websocket.
    AppWebsocket(IWebserverPlugin* plugin, IInstanceLog* log, JsonApiContext* jsonApiContext);
    ~AppWebsocket() override;

    // ---- sending ----
    // One text message of the tree `json` (`buffer`: the scratch of the
    // caller's number adders; the text is written elsewhere). False when
    // nothing was sent: the websocket is closing or closed, or the text is
    // longer than a websocket message (logged; the websocket is closed then).
    // Every send that happened is confirmed by one AppWebsocketSendResult.
    bool AppWebsocketMessageSend(json_io& json, char* buffer);
    bool AppWebsocketMessageSendText(char const* text);
    bool AppWebsocketMessageSendBinary(void const* data, size_t len);
    // The subclass has finished with the current message; the next is read.
    void AppWebsocketMessageComplete();
    // Closes the websocket; AppWebsocketClosed follows when it is done. Nothing
    // is sent afterwards.
    void AppWebsocketClose();

    // ---- login ----
    // Completes a login that waits for its password (see AppWebsocketLogin):
    // checks the stored digest with `password` (null: none, the login fails),
    // answers "AppLoginResult" and, on success, commits the identity, sets the
    // session key and copies it with its NUL into `keyOut` (at most keyOutLen
    // bytes, may be null). The challenge is used up either way. True on
    // success; false too when no login waits. The subclass then calls
    // AppWebsocketMessageComplete to read the next message.
    bool AppWebsocketLoginComplete(char const* password, char* keyOut, size_t keyOutLen);
    // Answers an "AppCheckLogin": "ok" when app, challenge and digest are given
    // and the digest is that of a login of `app` to this websocket's domain
    // with empty sip, guid and dn, the given challenge and `password`.
    void AppWebsocketCheckLoginComplete(char const* src, char const* app, char const* loginChallenge,
                                        char const* digest, char const* password);

    // ---- values under the session key ----
    // RC4 keyed with seed, ":" and the session key (null seed: empty; at most
    // 191 characters, so that the key fits RC4), over the bytes of `text`,
    // written as lowercase hexadecimal with a NUL. Returns the length written;
    // 0 and an empty `out` when it needs more than outSize bytes or the seed is
    // too long.
    size_t AppWebsocketEncrypt(char const* seed, char const* text, char* out, size_t outSize);
    // The reverse: `hex` must be whole bytes of hexadecimal digits; the bytes
    // and a NUL go to `out`. Returns the number of bytes; 0 and an empty `out`
    // when refused (bad hexadecimal, no room, seed too long).
    size_t AppWebsocketDecrypt(char const* seed, char const* hex, char* out, size_t outSize);
    // Lowercase hexadecimal SHA-256 of seed, ":", session key, ":", data (null
    // reads as empty) with a NUL; false and an empty `out` when outSize < 65.
    bool AppWebsocketHash(char const* seed, char const* data, char* out, size_t outSize);

    // ---- the login in force (null before the first successful one) ----
    bool Connected() const { return connected; }
    char const* Domain() const { return identity.domain; }
    char const* Sip() const { return identity.sip; }
    char const* Guid() const { return identity.guid; }
    char const* Dn() const { return identity.dn; }
    char const* App() const { return identity.app; }
    char const* SessionKey() const { return sessionKey; }
    // Whether the client reached the web server over TLS (false once closed).
    bool IsEncryptedConnection() const;
    // Whether the client is a system client the web server authenticated
    // (false once closed).
    bool IsSysClientAuthenticated() const;

    // ---- IJsonApiConnection ----
    void RegisterJsonApi(JsonApi* api) override;
    void UnRegisterJsonApi(JsonApi* api) override;
    void JsonApiMessage(json_io& json, char* buffer) override;
    void JsonApiMessageComplete() override;
    bool JsonApiPermission(char const* api) override;

protected:
    // ---- the subclass's part, in the order of their slots ----
    // The instance's app password; null: none, the login waits for
    // AppWebsocketLogin.
    virtual char const* AppWebsocketPassword() { return nullptr; }
    // A password for logins to `domain`, tried when the first does not match.
    virtual char const* AppWebsocketPassword(char const* domain)
    {
        (void)domain;
        return nullptr;
    }
    // The domain the instance serves, sent in "AppLoginResult".
    virtual char const* AppWebsocketInstanceDomain() { return nullptr; }
    // Any other message after login. The subclass ends its handling with
    // AppWebsocketMessageComplete.
    virtual void AppWebsocketMessage(json_io& json, unsigned short base, char const* mt, char const* src) = 0;
    // A binary message (borrowed for the call). The default drops it and reads
    // the next; an override calls AppWebsocketMessageComplete.
    virtual void AppWebsocketBinaryMessage(void const* data, size_t len);
    // Fill the objects "info" and "serviceInfo" of an "AppInfoResult".
    virtual void AppWebsocketAppInfo(char const* app, json_io& json, unsigned short base)
    {
        (void)app, (void)json, (void)base;
    }
    virtual void AppWebsocketServiceInfo(char const* app, json_io& json, unsigned short base)
    {
        (void)app, (void)json, (void)base;
    }
    // "deviceapp" of an "AppInfoResult"; null leaves it out.
    virtual char const* AppWebsocketDeviceAppType(char const* app)
    {
        (void)app;
        return nullptr;
    }
    // A login without password (AppWebsocketPassword gave none): the subclass
    // obtains one and calls AppWebsocketLoginComplete, now or later. The
    // default has none and fails the login at once.
    virtual void AppWebsocketLogin(json_io& json, unsigned short base);
    // After a successful login (the "AppLogin" message). True reads the next
    // message at once; false leaves it to a later AppWebsocketMessageComplete.
    virtual bool AppWebsocketConnectComplete(json_io& json, unsigned short base)
    {
        (void)json, (void)base;
        return true;
    }
    // The websocket is closed: the last call; the subclass may delete itself.
    virtual void AppWebsocketClosed() = 0;
    // Whether this websocket may use the JSON API `api`; asked before a
    // provider creates one for it.
    virtual bool AppWebsocketApiPermission(char const* api)
    {
        (void)api;
        return true;
    }
    // One message the subclass (or one of its senders) sent was confirmed.
    virtual void AppWebsocketSendResult() = 0;
    // An "AppCheckLogin" (strings borrowed for the call). The default answers
    // with the instance's app password.
    virtual void AppWebsocketCheckLogin(char const* src, char const* app, char const* loginChallenge,
                                        char const* digest);

    // ---- UWebsocket ----
    void WebsocketAcceptComplete(IWebsocket* websocket) override;
    void WebsocketSendResult(IWebsocket* websocket) override;
    void WebsocketRecvResult(IWebsocket* websocket, void* buffer, size_t len, bool text, bool fragment) override;
    void* WebsocketRecvBuffer(size_t len) override;
    void WebsocketRecvCanceled(IWebsocket* websocket, void* buffer) override;
    void WebsocketCloseComplete(IWebsocket* websocket, ws_close_reason_t reason) override;

    IInstanceLog* const log;

private:
    // The claimed or committed identity of a login; heap strings.
    struct Identity {
        char* domain = nullptr;
        char* sip = nullptr;
        char* guid = nullptr;
        char* dn = nullptr;
        char* app = nullptr;
    };
    // A login waiting for AppWebsocketLoginComplete.
    struct PendingLogin {
        Identity identity;
        char* digest = nullptr;
        char* info = nullptr;  // the JSON text of "info", null without
        char* src = nullptr;
    };
    // One registration of a JSON API (an API may be registered more than once).
    class ApiEntry : public istd::listElement<ApiEntry> {
    public:
        explicit ApiEntry(JsonApi* api) : api(api) {}
        JsonApi* const api;
    };

    void ReadNext();
    void Received(size_t len, bool text);
    bool AppendFragment(char const* data, size_t len, bool text);
    void Dispatch(json_io& json, char const* mt, char const* src);
    void Error();
    void CheckBuild(json_io& json, char const* src);
    void Challenge(char const* src);
    void Login(json_io& json, char const* src);
    bool CheckLogin(Identity const& claimed, char const* info, char const* digest, char const* password);
    void LoggedIn(Identity& claimed, char const* password);
    void LoginResult(char const* src, char const* app, bool ok);
    void Info(json_io& json, char const* src);
    void Test(char const* src);
    void Api(json_io& json, char const* api, char const* mt, char const* src);
    JsonApi* FindApi(char const* name) const;
    void ApisClosed();
    bool Send(json_io& json, bool own);
    bool SendBytes(void const* data, size_t len, bool text, bool own);
    bool TooLong();
    void SendOwn(json_io& json);
    void ReleaseMessage();
    unsigned LogId() const;

    static void Clear(Identity& identity);
    static void Claim(Identity& identity, char const* domain, char const* sip, char const* guid, char const* dn,
                      char const* app);
    static void Free(PendingLogin*& pending);

    JsonApiContext* const jsonApiContext;
    IWebsocket* websocket = nullptr;  // from the accept's completion until the close's
    char challenge[challengeLength + 1] = "";
    PendingLogin* pending = nullptr;
    bool connected = false;
    bool closing = false;
    char* fragments = nullptr;  // the message being reassembled
    size_t fragmentsLength = 0;
    bool fragmentsText = false;
    char* message = nullptr;  // the message being handled, NUL-terminated
    bool receiving = false;   // a Recv is outstanding
    uint32_t sendCount = 0;   // this layer's own sends not yet confirmed
    istd::list<ApiEntry> apis;
    Identity identity;
    char sessionKey[sessionKeyLength + 1] = "";
};
