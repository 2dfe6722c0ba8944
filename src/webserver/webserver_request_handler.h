#pragma once
// The request interfaces implemented once over WebserverMessageHandler, in
// layers: each layer implements one part of an interface and stands on the one
// below, so every request type picks the layers its interface declares
// (WebserverPutHandler: WebserverWebdavMessageHandler<WebserverBodySizeHandler<
// WebserverBodyHandler<IWebserverPut>>>).

#include "webserver/request.h"
#include "webserver/webserver_message_handler.h"

// IWebserverRequest.
template <class I>
class WebserverRequestHandler : public WebserverMessageHandler, public I {
public:
    using WebserverMessageHandler::WebserverMessageHandler;
    char const* GetResourceName() override { return ResourceName(); }
    char const* GetRegisteredPathForRequest() override { return RegisteredPath(); }
    char const* GetHeaderFieldValue(char const* fieldName) override { return HeaderFieldValue(fieldName); }
    void SetHeaderField(char const* fieldName, char const* value) override { AddResponseField(fieldName, value); }
    void Cancel(wsr_cancel_type_t type) override { CancelRequest(type); }
    void Close() override { CloseRequest(); }
};

// IWebserverTransfer.
template <class I>
class WebserverTransferHandler : public WebserverRequestHandler<I> {
public:
    using WebserverRequestHandler<I>::WebserverRequestHandler;
    void Send(void const* data, size_t len) override { this->SendData(data, len); }
};

// IWebserverBody.
template <class I>
class WebserverBodyHandler : public WebserverTransferHandler<I> {
public:
    using WebserverTransferHandler<I>::WebserverTransferHandler;
    void Recv(void* buffer, size_t len) override { this->RecvData(buffer, len); }
};

// IWebserverBodySize.
template <class B>
class WebserverBodySizeHandler : public B {
public:
    using B::B;
    size_t GetDataSize() override { return this->BodySize(); }
    bool DataIsChunkEncoded() override { return this->BodyChunked(); }
};

// IWebserverWebdavResult: the base of the WebDAV handlers.
template <class B>
class WebserverWebdavMessageHandler : public B {
public:
    using B::B;
    void SetResultCode(ws_webdav_result_t result, uint32_t size) override { this->SetWebdavResult(result, size); }
};

// IWebserverWebdavLocation.
template <class B>
class WebserverWebdavLocationHandler : public B {
public:
    using B::B;
    void SetLocation(char const* location) override { this->AddResponseField("Location", location); }
};
