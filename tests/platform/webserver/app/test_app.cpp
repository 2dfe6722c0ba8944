#include "test_app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/certificates.h"
#include "webserver/get.h"
#include "webserver/post.h"
#include "webserver/webdav.h"
#include "webserver/websocket.h"

namespace {

// "/file" and "/gz": the stored bytes, their type and flags, ranges and entity tags.
class FileRequest : public UWebserverGet {
public:
    FileRequest(unsigned char const* bytes, size_t size, bool gzip) : bytes(bytes), size(size), gzip(gzip) {}

    void WebserverGetRequestAcceptComplete(IWebserverGet* get) override
    {
        char const* etag = gzip ? "test-gz-1" : "test-file-1";
        char const* match = get->GetETag();
        if (match && !strcmp(match, etag)) {
            get->SetTransferInfo(WSP_INT_UNCHANGED, 0, 0, etag);
            get->Close();
            return;
        }
        first = 0;
        last = size - 1;
        if (get->GetRangeCount()) {
            HTTPRange r = get->GetRange(0);
            if (r.type == WS_RANGE_FIRST_LAST) first = size_t(r.first), last = size_t(r.second) < size ? size_t(r.second) : size - 1;
            if (r.type == WS_RANGE_FROM) first = size_t(r.first);
            if (r.type == WS_RANGE_SUFFIX) first = size_t(r.second) < size ? size - size_t(r.second) : 0;
            if (first > last) {
                get->Cancel(WSP_CANCEL_BAD_REQUEST);
                get->Close();
                return;
            }
            get->SetTransferRange(uint32_t(first), uint32_t(last));
        }
        get->SetTransferInfo(WSP_RESPONSE_TEXT, uint32_t(size), gzip ? WSR_FLAG_GZIP : 0, etag);
        Next(get);
    }
    void WebserverGetSendResult(IWebserverGet* get) override { Next(get); }
    void WebserverGetCloseComplete(IWebserverGet* get) override
    {
        (void)get;
        delete this;
    }

private:
    void Next(IWebserverGet* get)
    {
        if (first > last) {
            get->Close();
            return;
        }
        size_t n = last - first + 1 < 65535 ? last - first + 1 : 65535;
        get->Send(bytes + first, n);
        first += n;
    }

    unsigned char const* bytes;
    size_t size;
    bool gzip;
    size_t first = 0;
    size_t last = 0;
};

// "/big?N", "/open", "/short", "/header", "/info": generated bodies.
class GeneratedRequest : public UWebserverGet {
public:
    enum kind_t { BIG, OPEN, SHORT, HEADER, INFO };
    GeneratedRequest(kind_t kind, size_t size, std::string text) : kind(kind), size(size), text(std::move(text)) {}

    void WebserverGetRequestAcceptComplete(IWebserverGet* get) override
    {
        if (kind == HEADER) get->SetHeaderField("X-Test", "a\r\nInjected: b");
        if (kind == INFO) {
            size = text.size();
            get->SetHeaderField("X-Test", "info");
        }
        uint32_t announced = kind == OPEN ? WS_TRANSFER_SIZE_OPEN : kind == SHORT ? 100 : uint32_t(size);
        get->SetTransferInfo(kind == BIG ? WSP_RESPONSE_BINARY : WSP_RESPONSE_TEXT, announced, 0, nullptr);
        Next(get);
    }
    void WebserverGetSendResult(IWebserverGet* get) override { Next(get); }
    void WebserverGetCloseComplete(IWebserverGet* get) override
    {
        (void)get;
        delete this;
    }

private:
    void Next(IWebserverGet* get)
    {
        if (sent == size) {
            get->Close();
            return;
        }
        unsigned char chunk[65535];
        size_t n = size - sent < sizeof(chunk) ? size - sent : sizeof(chunk);
        for (size_t i = 0; i < n; i++)
            chunk[i] = kind == INFO ? (unsigned char)text[sent + i] : TestApp::FileByte(sent + i);
        get->Send(chunk, n);
        sent += n;
        if (kind == BIG) TestApp::bigBytesSent += n;
    }

    kind_t kind;
    size_t size;
    std::string text;
    size_t sent = 0;
};

// "/certificate?H": the handover of a new certificate; the answer waits for its
// result. With `size`, text before the certificate makes the PEM that large.
class CertificateRequest : public UWebserverGet, public UWebserverPlugin {
public:
    CertificateRequest(IWebserverPlugin* plugin, std::string host, size_t size = 0)
        : plugin(plugin), host(std::move(host)), size(size)
    {
    }

    void WebserverGetRequestAcceptComplete(IWebserverGet* accepted) override
    {
        get = accepted;
        pem = CreateCertificate(nullptr, &length, CERTIFICATE_RSA);
        if (!pem || !Pad()) {
            get->Cancel(WSP_CANCEL_INTERNAL_ERROR);
            get->Close();
            return;
        }
        plugin->SendCertificate("handover-secret", pem, length, host.c_str(), this);
    }
    void WebserverPluginSendCertificateResult(IWebserverPlugin* sender, unsigned char const* cert) override
    {
        (void)sender, (void)cert;
        certificateDone = true;
        std::string text((char const*)pem, length);
        answer = text.substr(0, text.find("-----BEGIN PRIVATE KEY-----"));
        if (get) {
            get->SetTransferInfo(WSP_RESPONSE_TEXT, uint32_t(answer.size()), 0, nullptr);
            SendNext();
        }
        else {
            End();
        }
    }
    void WebserverGetSendResult(IWebserverGet* sending) override
    {
        if (sent == answer.size()) sending->Close();
        else SendNext();
    }
    void WebserverGetCloseComplete(IWebserverGet* closed) override
    {
        (void)closed;
        get = nullptr;
        if (certificateDone || !pem) End();
    }

private:
    // The answer in sends of at most 65535 bytes.
    void SendNext()
    {
        size_t n = std::min(answer.size() - sent, size_t(65535));
        get->Send(answer.data() + sent, n);
        sent += n;
    }
    // Explanatory lines before "-----BEGIN" up to `size` bytes in all.
    bool Pad()
    {
        if (length >= size) return true;
        static char const line[] = "This line only stands before the certificate, where PEM readers skip it.\n";
        std::string text;
        while (text.size() + length < size) text += line;
        text.append((char const*)pem, length);
        unsigned char* padded = (unsigned char*)realloc(pem, text.size() + 1);
        if (!padded) return false;
        memcpy(padded, text.c_str(), text.size() + 1);
        pem = padded;
        length = text.size();
        return true;
    }
    void End()
    {
        free(pem);
        delete this;
    }

    IWebserverPlugin* const plugin;
    std::string const host;
    size_t const size;
    IWebserverGet* get = nullptr;
    unsigned char* pem = nullptr;
    unsigned long length = 0;
    bool certificateDone = false;
    std::string answer;
    size_t sent = 0;
};

// POST and PUT "/upload" count, POST "/echo" sends back.
class BodyRequest : public UWebserverPost, public UWebserverPut {
public:
    explicit BodyRequest(bool echo) : echo(echo) {}

    void WebserverPostRequestAcceptComplete(IWebserverPost* post) override
    {
        request = post;
        chunkedBody = post->DataIsChunkEncoded();
        if (echo) post->SetTransferInfo(WSP_RESPONSE_BINARY, WS_TRANSFER_SIZE_OPEN, 0, nullptr);
        post->Recv(buffer, sizeof(buffer));
    }
    void WebserverPostSendResult(IWebserverPost* post) override { post->Recv(buffer, sizeof(buffer)); }
    void WebserverPostRecvResult(IWebserverPost* post, void* data, size_t len) override
    {
        (void)data;
        received += len;
        if (!len) {
            Answer();
            return;
        }
        if (echo)
            post->Send(buffer, len);
        else
            post->Recv(buffer, sizeof(buffer));
    }
    void WebserverPostRecvCanceled(IWebserverPost* post, void* data) override { (void)post, (void)data; }
    void WebserverPostCloseComplete(IWebserverPost* post) override
    {
        (void)post;
        delete this;
    }

    void WebserverPutRequestAcceptComplete(IWebserverPut* put) override
    {
        request = put;
        chunkedBody = put->DataIsChunkEncoded();
        put->Recv(buffer, sizeof(buffer));
    }
    void WebserverPutRecvResult(IWebserverPut* put, void* data, size_t len) override
    {
        (void)data;
        received += len;
        if (len)
            put->Recv(buffer, sizeof(buffer));
        else
            Answer();
    }
    void WebserverPutRecvCanceled(IWebserverPut* put, void* data) override { (void)put, (void)data; }
    void WebserverPutCloseComplete(IWebserverPut* put) override
    {
        (void)put;
        delete this;
    }

private:
    void Answer()
    {
        if (!echo) {
            char text[64];
            int n = snprintf(text, sizeof(text), "received %zu%s", received, chunkedBody ? " chunked" : "");
            request->Send(text, size_t(n));
        }
        request->Close();
    }

    bool echo;
    bool chunkedBody = false;
    IWebserverTransfer* request = nullptr;
    size_t received = 0;
    unsigned char buffer[65535];
};

// "/ws": every message back as it came; "close" closes from the app's side.
class EchoWebsocket : public UWebsocket {
public:
    void WebsocketAcceptComplete(IWebsocket* websocket) override { websocket->Recv(nullptr, 0); }
    void WebsocketSendResult(IWebsocket* websocket) override { (void)websocket; }
    void WebsocketRecvResult(IWebsocket* websocket, void* buffer, size_t len, bool text, bool fragment) override
    {
        message.append((char*)buffer, len);
        free(buffer);
        if (!fragment) {
            if (message == "close") {
                websocket->Close();
                return;
            }
            if (message == "tls?") {
                message = std::string(websocket->IsEncryptedConnection() ? "tls:yes" : "tls:no") +
                          (websocket->IsSysClientAuthenticated() ? " sysclient:yes" : " sysclient:no");
            }
            if (message.size() <= 65535) {
                websocket->Send(message.data(), message.size(), text);
            }
            else {
                char reply[64];
                int n = snprintf(reply, sizeof(reply), "received %zu", message.size());
                websocket->Send(reply, size_t(n), true);
            }
            message.clear();
        }
        websocket->Recv(nullptr, 0);
    }
    void WebsocketRecvCanceled(IWebsocket* websocket, void* buffer) override
    {
        (void)websocket;
        free(buffer);
    }
    void WebsocketCloseComplete(IWebsocket* websocket, ws_close_reason_t reason) override
    {
        (void)websocket, (void)reason;
        delete this;
    }

private:
    std::string message;
};

unsigned char fileBytes[TestApp::fileSize];

// The file as gzip with stored (uncompressed) deflate blocks: valid gzip that
// any decoder reads, written here without a compressor.
std::string GzipStored()
{
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out += char(1);  // one final stored block
    uint16_t len = uint16_t(TestApp::fileSize);
    out += char(len & 0xFF);
    out += char(len >> 8);
    out += char(~len & 0xFF);
    out += char((~len >> 8) & 0xFF);
    out.append((char*)fileBytes, sizeof(fileBytes));
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : fileBytes) {
        crc ^= b;
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc = ~crc;
    for (int k = 0; k < 4; k++) out += char(crc >> (8 * k));
    for (int k = 0; k < 4; k++) out += char(uint32_t(TestApp::fileSize) >> (8 * k));
    return out;
}

std::string gzipBytes;

std::string Info(IWebserverGet* get, char const* resourceName)
{
    (void)get;
    return std::string("resource=") + resourceName + "\n";
}

}  // namespace

std::atomic<size_t> TestApp::bigBytesSent{0};

TestApp::TestApp(IIoMux* iomux, ISocketProvider* local, char const* socketPath, char const* webPath)
{
    for (size_t i = 0; i < fileSize; i++) fileBytes[i] = FileByte(i);
    if (gzipBytes.empty()) gzipBytes = GzipStored();
    provider = CreateWebserverPluginProvider();
    plugin = provider->CreateWebserverPlugin(iomux, local, this, socketPath, webPath, this);
    plugin->HttpListen(nullptr, this, nullptr, nullptr, nullptr);
    plugin->WebsocketListen(nullptr, this);
}

TestApp::~TestApp()
{
    delete plugin;
    delete provider;
}

void TestApp::Close()
{
    plugin->Close();
}

void TestApp::WebserverPluginClose(IWebserverPlugin* closing, wsp_close_reason_t reason, bool lastUser)
{
    (void)closing, (void)reason;
    if (lastUser) closed = true;
}

void TestApp::WebserverPluginRegisterPathResult(IWebserverPlugin* registering, char const* path, wsp_path_type_t type)
{
    (void)registering, (void)path, (void)type;
    registered++;
}

void TestApp::WebserverPluginHttpListenResult(IWebserverPlugin* offering, ws_request_type_t type,
                                              char const* resourceName, char const* registeredPathForRequest,
                                              size_t dataSize)
{
    (void)registeredPathForRequest, (void)dataSize;
    if (type == WS_REQUEST_GET) {
        Get(resourceName);
        return;
    }
    bool upload = !strcmp(resourceName, "/upload");
    if (type == WS_REQUEST_POST && (upload || !strcmp(resourceName, "/echo"))) {
        offering->Accept(static_cast<UWebserverPost*>(new BodyRequest(!upload)));
        return;
    }
    if (type == WS_REQUEST_PUT && upload) {
        offering->Accept(static_cast<UWebserverPut*>(new BodyRequest(false)));
        return;
    }
    offering->Cancel(WSP_CANCEL_NOT_FOUND);
}

void TestApp::Get(char const* resourceName)
{
    char const* query = strchr(resourceName, '?');
    size_t pathLength = query ? size_t(query - resourceName) : strlen(resourceName);
    std::string path(resourceName, pathLength);
    if (path == "/file") {
        plugin->Accept(new FileRequest(fileBytes, fileSize, false));
    }
    else if (path == "/gz") {
        plugin->Accept(new FileRequest((unsigned char const*)gzipBytes.data(), gzipBytes.size(), true));
    }
    else if (path == "/big") {
        plugin->Accept(new GeneratedRequest(GeneratedRequest::BIG, query ? strtoul(query + 1, nullptr, 10) : 0, ""));
    }
    else if (path == "/open") {
        plugin->Accept(new GeneratedRequest(GeneratedRequest::OPEN, 100, ""));
    }
    else if (path == "/short") {
        plugin->Accept(new GeneratedRequest(GeneratedRequest::SHORT, 50, ""));
    }
    else if (path == "/header") {
        plugin->Accept(new GeneratedRequest(GeneratedRequest::HEADER, 10, ""));
    }
    else if (path == "/info") {
        plugin->Accept(new GeneratedRequest(GeneratedRequest::INFO, 0, Info(nullptr, resourceName)));
    }
    else if (path == "/cancel") {
        plugin->Cancel(wsr_cancel_type_t(query ? strtoul(query + 1, nullptr, 10) : unsigned(WSP_CANCEL_NOT_FOUND)));
    }
    else if (path == "/certificate") {
        plugin->Accept(new CertificateRequest(plugin, query ? query + 1 : "localhost"));
    }
    else if (path == "/large-certificate") {
        plugin->Accept(new CertificateRequest(plugin, query ? query + 1 : "localhost", largeCertificate));
    }
    else if (path == "/redirect") {
        plugin->Redirect("/test/file");
    }
    else {
        plugin->Cancel(WSP_CANCEL_NOT_FOUND);
    }
}

void TestApp::WebserverPluginWebsocketListenResult(IWebserverPlugin* offering, char const* path,
                                                   char const* registeredPathForRequest, char const* host)
{
    (void)registeredPathForRequest, (void)host;
    if (!strcmp(path, "/ws") || !strcmp(path, "/"))
        offering->WebsocketAccept(new EchoWebsocket);
    else
        offering->WebsocketAccept(nullptr);
}
