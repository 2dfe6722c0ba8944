#pragma once
// What the request objects of the app's HTTP API that drive a database task
// share. Each counts itself in its instance from its creation to its
// deletion, so that the instance's stop waits for it, and runs at most one
// task at a time. It frees itself when its request has ended (the link's
// CloseComplete) and no task of it is running: a request that ends while a
// task runs has that task ended early (EndTask), and the task's report then
// frees the object.

#include <cstdint>

#include "webserver/request.h"

class ITask;
class Messages;

class HttpApiRequest {
protected:
    explicit HttpApiRequest(Messages* instance);
    virtual ~HttpApiRequest();

    // The request's CloseComplete: its interface is gone.
    void RequestClosed();
    // At the end of a task's report, the task deleted and `task` cleared:
    // true, having freed the object, when the request has closed meanwhile.
    // Nothing may touch the object then.
    bool Gone();
    // Ends the running task early; its report still comes (or, for a task
    // that waits for this object and holds no database request, deletes it
    // and frees the object).
    virtual void EndTask() = 0;

    // An answer of that error type, and the end of the request.
    static void Refuse(IWebserverRequest* request, wsr_cancel_type_t type);
    // Log lines of the HTTP API.
    void Log(char const* format, ...) __attribute__((format(printf, 2, 3)));

    Messages* const instance;
    ITask* task = nullptr;
    bool closed = false;
};
