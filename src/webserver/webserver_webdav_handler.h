#pragma once
// The handlers of the WebDAV requests: PUT, PROPFIND, PROPPATCH and LOCK carry a
// body to read; MOVE, MKCOL, COPY, DELETE and UNLOCK do not. Each answers with a
// result code (WebserverWebdavMessageHandler).

#include "webserver/webdav.h"
#include "webserver/webserver_request_handler.h"

class WebserverPutHandler
    : public WebserverWebdavMessageHandler<WebserverBodySizeHandler<WebserverBodyHandler<IWebserverPut>>> {
    using Base = WebserverWebdavMessageHandler<WebserverBodySizeHandler<WebserverBodyHandler<IWebserverPut>>>;

public:
    using Base::Base;
    void SetUser(UWebserverPut* putUser);
    void AcceptComplete() override;

private:
    void UserSendResult() override;
    void UserRecvResult(void* buffer, size_t len) override;
    void* UserRecvBuffer(size_t len) override;
    void UserRecvCanceled(void* buffer) override;
    void UserCloseComplete() override;

    UWebserverPut* user = nullptr;
};

class WebserverPropfindHandler
    : public WebserverWebdavMessageHandler<WebserverBodySizeHandler<WebserverBodyHandler<IWebserverPropfind>>> {
    using Base = WebserverWebdavMessageHandler<WebserverBodySizeHandler<WebserverBodyHandler<IWebserverPropfind>>>;

public:
    using Base::Base;
    void SetUser(UWebserverPropfind* propfindUser);
    void AcceptComplete() override;

private:
    void UserSendResult() override;
    void UserRecvResult(void* buffer, size_t len) override;
    void* UserRecvBuffer(size_t len) override;
    void UserRecvCanceled(void* buffer) override;
    void UserCloseComplete() override;

    UWebserverPropfind* user = nullptr;
};

class WebserverProppatchHandler : public WebserverWebdavMessageHandler<WebserverBodyHandler<IWebserverProppatch>> {
    using Base = WebserverWebdavMessageHandler<WebserverBodyHandler<IWebserverProppatch>>;

public:
    using Base::Base;
    void SetUser(UWebserverProppatch* proppatchUser);
    void AcceptComplete() override;

private:
    void UserSendResult() override;
    void UserRecvResult(void* buffer, size_t len) override;
    void* UserRecvBuffer(size_t len) override;
    void UserRecvCanceled(void* buffer) override;
    void UserCloseComplete() override;

    UWebserverProppatch* user = nullptr;
};

class WebserverLockHandler : public WebserverWebdavMessageHandler<WebserverBodyHandler<IWebserverLock>> {
    using Base = WebserverWebdavMessageHandler<WebserverBodyHandler<IWebserverLock>>;

public:
    using Base::Base;
    void SetUser(UWebserverLock* lockUser);
    void AcceptComplete() override;

private:
    void UserSendResult() override;
    void UserRecvResult(void* buffer, size_t len) override;
    void* UserRecvBuffer(size_t len) override;
    void UserRecvCanceled(void* buffer) override;
    void UserCloseComplete() override;

    UWebserverLock* user = nullptr;
};

class WebserverMoveHandler
    : public WebserverWebdavLocationHandler<WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverMove>>> {
    using Base =
        WebserverWebdavLocationHandler<WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverMove>>>;

public:
    using Base::Base;
    void SetUser(UWebserverMove* moveUser);
    void AcceptComplete() override;

private:
    void UserSendResult() override;
    void UserCloseComplete() override;

    UWebserverMove* user = nullptr;
};

class WebserverMkColHandler
    : public WebserverWebdavLocationHandler<WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverMkCol>>> {
    using Base =
        WebserverWebdavLocationHandler<WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverMkCol>>>;

public:
    using Base::Base;
    void SetUser(UWebserverMkCol* mkcolUser);
    void AcceptComplete() override;

private:
    void UserSendResult() override;
    void UserCloseComplete() override;

    UWebserverMkCol* user = nullptr;
};

class WebserverCopyHandler : public WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverCopy>> {
    using Base = WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverCopy>>;

public:
    using Base::Base;
    void SetUser(UWebserverCopy* copyUser);
    void AcceptComplete() override;

private:
    void UserSendResult() override;
    void UserCloseComplete() override;

    UWebserverCopy* user = nullptr;
};

class WebserverDeleteHandler : public WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverDelete>> {
    using Base = WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverDelete>>;

public:
    using Base::Base;
    void SetUser(UWebserverDelete* delUser);
    void AcceptComplete() override;

private:
    void UserSendResult() override;
    void UserCloseComplete() override;

    UWebserverDelete* user = nullptr;
};

class WebserverUnlockHandler : public WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverUnlock>> {
    using Base = WebserverWebdavMessageHandler<WebserverTransferHandler<IWebserverUnlock>>;

public:
    using Base::Base;
    void SetUser(UWebserverUnlock* unlockUser);
    void AcceptComplete() override;

private:
    void UserSendResult() override;
    void UserCloseComplete() override;

    UWebserverUnlock* user = nullptr;
};
