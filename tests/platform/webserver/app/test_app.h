#pragma once
// The app the web server tests put behind platform-webserver, built on the
// app's own plugin link. Below its web path (default "/test") it serves:
//   GET  /file          a 2400-byte text file with an entity tag and byte ranges
//   GET  /gz            the same file stored gzip-compressed (gzip flag)
//   GET  /big?N         N bytes of a known pattern, 65535 per send
//   GET  /open          a short body of open length (chunked)
//   GET  /info          what the web server told about the request, as text
//   GET  /short         announces 100 bytes and sends 50
//   GET  /header        a response header field holding CR LF (must be refused)
//   GET  /cancel?N      canceled with cancel type N
//   GET  /redirect      redirected to "/test/file"
//   GET  /certificate?H hands a new self-signed certificate for host H to the web
//                       server (password "handover-secret") and, once it is through,
//                       answers with its PEM certificate (without the key)
//   GET  /large-certificate?H the same with text of its own before the certificate,
//                       which PEM readers skip, making it largeCertificate bytes
//   POST, PUT /upload   counts the body bytes and answers "received N"
//   POST /echo          sends the body back, length open
//   websocket /ws       echoes every message; "close" makes the app close, "tls?"
//                       is answered with the connection's flags: "tls:yes" or
//                       "tls:no", then " sysclient:yes" or " sysclient:no"
// Anything else is answered not found.

#include <atomic>
#include <cstddef>

#include "runtime/instance_log.h"
#include "webserver/plugin.h"

class IIoMux;
class ISocketProvider;

class TestApp : public UWebserverPlugin, public IInstanceLog {
public:
    static constexpr size_t fileSize = 2400;
    // More than one data part of the certificate handover (at most 65535 bytes each).
    static constexpr size_t largeCertificate = 70000;
    // The bytes of /file; /big repeats the same pattern.
    static unsigned char FileByte(size_t index) { return (unsigned char)('a' + index % 26); }
    // Bytes that "/big" requests handed to the link so far (read by tests from other threads).
    static std::atomic<size_t> bigBytesSent;

    TestApp(IIoMux* iomux, ISocketProvider* local, char const* socketPath, char const* webPath);
    ~TestApp() override;

    // Both paths are registered.
    bool Ready() const { return registered == 2; }
    void Close();
    bool Closed() const { return closed; }

    char const* GetAppName() const override { return "test"; }
    char const* GetAppDomain() const override { return "app"; }

    void WebserverPluginClose(IWebserverPlugin* plugin, wsp_close_reason_t reason, bool lastUser) override;
    void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, ws_request_type_t type, char const* resourceName,
                                         char const* registeredPathForRequest, size_t dataSize) override;
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, char const* path,
                                              char const* registeredPathForRequest, char const* host) override;
    void WebserverPluginRegisterPathResult(IWebserverPlugin* plugin, char const* path, wsp_path_type_t type) override;

private:
    void Get(char const* resourceName);

    IWebserverPluginProvider* provider;
    IWebserverPlugin* plugin;
    unsigned registered = 0;
    bool closed = false;
};
