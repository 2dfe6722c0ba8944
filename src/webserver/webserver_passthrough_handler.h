#pragma once
// The handler of a request on a passthrough path: a body to read and a
// response to send, nothing interpreted.

#include "webserver/passthrough.h"
#include "webserver/webserver_request_handler.h"

class WebserverPassthroughHandler : public WebserverBodyHandler<IWebserverPassthrough> {
public:
    using WebserverBodyHandler<IWebserverPassthrough>::WebserverBodyHandler;
    void SetUser(UWebserverPassthrough* passthroughUser);
    void AcceptComplete() override;

    bool IsEncryptedConnection() override;

private:
    void UserSendResult() override;
    void UserRecvResult(void* buffer, size_t len) override;
    void* UserRecvBuffer(size_t len) override;
    void UserRecvCanceled(void* buffer) override;
    void UserCloseComplete() override;

    UWebserverPassthrough* user = nullptr;
};
