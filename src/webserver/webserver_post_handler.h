/*
 * Declares the POST handler on the body and body-size layers of webserver_request_handler.h. It
 * adds its own user pointer, a one-time SetTransferInfo and a forced download, and overrides the
 * private user hooks that those layers call.
 */
#pragma once
// The handler of a POST request: a body to read and a response to send.

#include "webserver/post.h"
#include "webserver/webserver_request_handler.h"

class WebserverPostHandler : public WebserverBodySizeHandler<WebserverBodyHandler<IWebserverPost>> {
public:
    using WebserverBodySizeHandler<WebserverBodyHandler<IWebserverPost>>::WebserverBodySizeHandler;
    void SetUser(UWebserverPost* postUser);
    void AcceptComplete() override;

    void SetTransferInfo(unsigned type, uint32_t size, unsigned flags, char const* etag) override;
    void ForceDownloadResponse(char const* fileName) override;

private:
    void UserSendResult() override;
    void UserRecvResult(void* buffer, size_t len) override;
    void* UserRecvBuffer(size_t len) override;
    void UserRecvCanceled(void* buffer) override;
    void UserCloseComplete() override;

    // Null until SetUser; the hooks dereference it unchecked.
    UWebserverPost* user = nullptr;
    // Set by the first SetTransferInfo, after which later calls are ignored.
    bool transferGiven = false;
};
