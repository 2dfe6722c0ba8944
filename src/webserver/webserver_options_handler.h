#pragma once
// The handler of an OPTIONS request: answers with an "Allow" header field.

#include "webserver/options.h"
#include "webserver/webserver_request_handler.h"

class WebserverOptionsHandler : public WebserverRequestHandler<IWebserverOptions> {
public:
    using WebserverRequestHandler<IWebserverOptions>::WebserverRequestHandler;
    void SetUser(UWebserverOptions* optionsUser);
    void AcceptComplete() override;

    void SetSupportedRequests(unsigned requests) override;

private:
    void UserCloseComplete() override;

    UWebserverOptions* user = nullptr;
};
