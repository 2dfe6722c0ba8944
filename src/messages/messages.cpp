#include "messages/messages.h"

#include <cstdarg>
#include <cstring>

#include "build.h"
#include "dbfiles/db_files.h"
#include "messages/http_api_route.h"
#include "messages/messages_attach.h"
#include "messages/messages_session.h"
#include "messages/messages_user_session.h"
#include "messages/store/schema.h"
#include "runtime/debug.h"
#include "service/app_service.h"

namespace {

// The file store's reference column: every stored file belongs to a message
// and goes with it.
char const* const fileOwnerColumn = "BIGINT REFERENCES messages(id) ON DELETE CASCADE";

void CollectSessions(btree* node, std::vector<MessagesSession*>& out)
{
    if (!node) return;
    CollectSessions(node->left, out);
    out.push_back(static_cast<MessagesSession*>(node));
    CollectSessions(node->right, out);
}

}  // namespace

void Messages::Deferred::Schedule()
{
    if (scheduled) return;
    scheduled = true;
    owner->iomux->SetExec(this, nullptr);
}

void Messages::Deferred::IoExec(void*)
{
    scheduled = false;
    owner->HouseKeeping();
}

Messages::Messages(IIoMux* iomux, IWebserverPluginProvider* webserverPluginProvider,
                   ISocketProvider* localSocketProvider, ISocketProvider* tcpSocketProvider,
                   ISocketProvider* tlsSocketProvider, IDatabaseProvider* databaseProvider,
                   IDbFilesProvider* dbFilesProvider, AppService* service, AppInstanceArgs* args,
                   IPbxSignalingProvider* pbxSignaling)
    : AppInstance(service, args),
      AppUpdates(iomux),
      iomux(iomux),
      localSocketProvider(localSocketProvider),
      tcpSocketProvider(tcpSocketProvider),
      tlsSocketProvider(tlsSocketProvider),
      databaseProvider(databaseProvider),
      dbFilesProvider(dbFilesProvider),
      pbxSignaling(pbxSignaling),
      schemaInit(this, &Messages::DatabaseInitComplete, &Messages::DatabaseInitFailed),
      filesStart(this, &Messages::DbFilesStartComplete, &Messages::DbFilesStartFailed),
      reconnectTimer(iomux, this),
      deferred(this)
{
    if (!params.appPassword || !*params.appPassword) {
        // Stopped from the loop: the service enters the instance in its tree
        // only after this constructor.
        Print("App instance refused: the app password is empty");
        stopping = true;
        linkClosed = true;
        deferred.Schedule();
        return;
    }
    webserverPlugin = webserverPluginProvider->CreateWebserverPlugin(iomux, localSocketProvider, this,
                                                                     params.webserver, params.webserverPath, this);
    webserverPlugin->HttpListen(nullptr, nullptr, nullptr, nullptr, MESSAGES_BUILD);
    if (!attachPolicy.Allow(params.attachAllow))
        Print("App instance: attach-allow \"%s\" is no list of address ranges, ignored", params.attachAllow);
    if (!attachUnverified.Add(params.attachUnverified))
        Print("App instance: attach-unverified \"%s\" is no list of https origins, ignored", params.attachUnverified);
    Connect();
    Print("App instance started");
}

Messages::~Messages()
{
    destroying = true;
    reconnectTimer.Cancel();
    // Only a stop that did not finish (the service gave up waiting) leaves
    // anything here: the link goes first, so that the sessions may be deleted.
    delete webserverPlugin;
    while (sessions) delete static_cast<MessagesSession*>(btree::btree_find_left(sessions));
    delete initTask;
    delete dbFiles;
    delete database;
    FreeRetired();
}

void Messages::Print(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    debug->appPrintfV(GetAppName(), GetAppDomain(), format, args);
    va_end(args);
}

// ---- start ----

void Messages::Connect()
{
    database = databaseProvider->CreateDatabase(iomux, this, this);
    dbFiles = dbFilesProvider->CreateDbFiles(iomux, this);
    databaseOpen = true;
    database->Connect(params.dbHost, params.dbName, params.dbUser, params.dbPassword);
}

void Messages::StartInit(ITask* task, UTask* user)
{
    initTask = task;
    task->Start(user);
}

void Messages::DatabaseConnectComplete(IDatabase* db)
{
    if (db != database) return;
    Print("Messages::DatabaseConnectComplete");
    reconnectInterval = 1000;
    StartInit(new TaskDatabaseInit(database), &schemaInit);
}

void Messages::DatabaseInitComplete(TaskDatabaseInit* task)
{
    delete task;
    initTask = nullptr;
    if (stopping) return;
    initTask = dbFiles->Start(&filesStart, database, fileOwnerColumn);
}

void Messages::DbFilesStartComplete(IDbFilesStart* task)
{
    delete task;
    initTask = nullptr;
    if (stopping) return;
    StartRunning();
}

void Messages::DatabaseInitFailed(TaskDatabaseInit* task)
{
    delete task;
    initTask = nullptr;
    InitFailed("schema");
}

void Messages::DbFilesStartFailed(IDbFilesStart* task)
{
    delete task;
    initTask = nullptr;
    InitFailed("file store");
}

void Messages::InitFailed(char const* what)
{
    // A start that failed because the connection went is the lost database's
    // business: its shutdown follows and the instance connects again.
    if (stopping || !database->Connected()) return;
    char const* error = database->GetLastErrorMessage();
    Print("App instance stopping: the %s start failed (%s)", what, error ? error : "");
    Stop();
}

void Messages::StartRunning()
{
    running = true;
    if (!websocketRegistered) {
        // The link keeps its registrations across its own reconnects.
        websocketRegistered = true;
        webserverPlugin->WebsocketListen(nullptr, nullptr);
    }
    ReportStatus(true);
}

// ---- a lost database ----

void Messages::DatabaseShutdown(IDatabase* db, db_error_t reason)
{
    if (db != database) return;
    Print("Messages::DatabaseShutdown %s", DbErrorName(reason));
    databaseOpen = false;
    // A start task of a lost connection may still hold a report for later.
    delete initTask;
    initTask = nullptr;
    if (stopping) TryStop();
    else DatabaseLost(reason);
}

void Messages::DatabaseError(IDatabase*, db_error_t error)
{
    // The instance sends no statements of its own; every error that ends the
    // connection also ends in DatabaseShutdown.
    Print("Messages::DatabaseError %s", DbErrorName(error));
}

void Messages::DatabaseLost(db_error_t reason)
{
    running = false;
    ReportStatus(false);
    CloseSessions();
    Print("App instance down: database lost (%s), connecting again in %u s", DbErrorName(reason),
          reconnectInterval / 1000);
    reconnectTimer.Start(reconnectInterval);
    if (reconnectInterval < maxReconnectInterval) reconnectInterval *= 2;
}

void Messages::TimerOnTimeout(ITimer*)
{
    retired.push_back({database, dbFiles});
    Connect();
    deferred.Schedule();
}

void Messages::ReportStatus(bool up)
{
    if (up == statusUp) return;
    statusUp = up;
    if (up) Print("App instance up");
    service->AppInstanceStatus(this, params.webserverPath, up);
}

void Messages::CloseSessions()
{
    // A session may leave the tree as it closes: collect them first.
    std::vector<MessagesSession*> open;
    CollectSessions(sessions, open);
    for (MessagesSession* session : open) session->AppWebsocketClose();
}

// ---- stop ----

void Messages::Stop()
{
    if (stopping) return;
    Print("App instance stopping");
    stopping = true;
    running = false;
    reconnectTimer.Cancel();
    CloseSessions();
    // A download ends from the loop, never inside its Stop.
    for (MessagesAttach* attach = attaches.front(); attach; attach = attach->goNext()) attach->Stop();
    if (databaseOpen) database->Shutdown();
    if (!linkClosed) webserverPlugin->Close();
    TryStop();
}

bool Messages::StopDone() const
{
    return stopping && !databaseOpen && linkClosed && !sessions && !pendingRequests;
}

void Messages::TryStop()
{
    if (StopDone()) deferred.Schedule();
}

void Messages::RequestEnded()
{
    pendingRequests--;
    if (!pendingRequests) deferred.Schedule();
}

void Messages::HouseKeeping()
{
    if (!sessions && !pendingRequests) FreeRetired();
    // The service deletes the instance: nothing may follow.
    if (StopDone()) service->AppStopped(this);
}

void Messages::FreeRetired()
{
    for (Retired& r : retired) {
        delete r.dbFiles;
        delete r.database;
    }
    retired.clear();
}

void Messages::WebserverPluginClose(IWebserverPlugin*, wsp_close_reason_t reason, bool lastUser)
{
    if (!lastUser) return;
    linkClosed = true;
    if (!stopping) {
        // Closed for good without a Stop (a refused registration, an invalid
        // socket address): nothing can reach the instance any more.
        Print("App instance stopping: web server link closed (%s)", WspCloseReasonName(reason));
        Stop();
        return;
    }
    TryStop();
}

// ---- sessions ----

void Messages::SessionAdd(MessagesSession* session)
{
    sessions = btree::btree_put(sessions, session);
}

void Messages::SessionRemove(MessagesSession* session)
{
    sessions = btree::btree_get(sessions, session);
    if (!sessions && !destroying) deferred.Schedule();
}

MessagesSession* Messages::FindSession(uint64_t id) const
{
    return static_cast<MessagesSession*>(btree::btree_find(sessions, &id));
}

MessagesSession* Messages::findSession(uint64_t session, uint64_t usersession, uint64_t key)
{
    if (!running) return nullptr;
    MessagesSession* found = FindSession(session);
    if (!found) return nullptr;
    if (!usersession) return found->Key() == key ? found : nullptr;
    MessagesUserSession* user = found->UserSession(usersession);
    return user && user->key == key ? found : nullptr;
}

void Messages::WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, char const*, char const*,
                                                    char const* host)
{
    if (!running) {
        plugin->Cancel(WSP_CANCEL_UNAVAILABLE);
        return;
    }
    // The session accepts the websocket and enters itself in the tree.
    new MessagesSession(this, host);
}

// ---- HTTP ----

void Messages::WebserverPluginHttpListenResult(IWebserverPlugin* plugin, ws_request_type_t type,
                                               char const* resourceName, char const*, size_t dataSize)
{
    // Files, file buffers and OPTIONS go to the request objects of the app's
    // HTTP API. Any other GET that no embedded file answered is sent to the
    // path of this build.
    if (RouteHttpApi(this, plugin, type, resourceName, dataSize)) return;
    if (type == WS_REQUEST_GET && plugin->BuildRedirect(resourceName, MESSAGES_BUILD, strlen(MESSAGES_BUILD)))
        return;
    plugin->Cancel(WSP_CANCEL_NOT_FOUND);
}
