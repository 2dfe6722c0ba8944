/*
 * The GET request handler. It inherits the shared request and transfer behaviour through
 * WebserverTransferHandler, holds the UWebserverGet that receives its callbacks, and limits the
 * response to one range.
 */
#pragma once
// The handler of a GET request: entity tags and byte ranges besides the shared
// request behaviour.

#include "webserver/get.h"
#include "webserver/webserver_request_handler.h"

class WebserverGetHandler : public WebserverTransferHandler<IWebserverGet> {
public:
    using WebserverTransferHandler<IWebserverGet>::WebserverTransferHandler;
    void SetUser(UWebserverGet* getUser);
    void AcceptComplete() override;

    char const* GetETag() override;
    unsigned GetRangeCount() override;
    HTTPRange GetRange(unsigned idx) override;
    void SetTransferInfo(unsigned type, uint32_t size, unsigned flags, char const* etag) override;
    void SetTransferRange(uint32_t first, uint32_t last) override;
    void ForceDownloadResponse(char const* fileName) override;

private:
    void UserSendResult() override;
    void UserCloseComplete() override;

    // This stays null until SetUser; AcceptComplete and UserSendResult dereference it.
    UWebserverGet* user = nullptr;
    bool rangeGiven = false;
};
