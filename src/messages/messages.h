#pragma once
// One running instance of the app (one per app name and domain): it owns the
// instance's database connection, its file store, its link to the host web
// server, its live-update fan-out with the two filter registries, and the tree
// of its client sessions.
//
// Start: the app's web path is registered for HTTP at once; then the database
// connects, the schema is created or upgraded, the file store starts, and only
// then is the websocket path registered: clients reach only a fully started
// instance. A schema or file-store start that fails (the database still up) is
// logged and stops the instance; it never runs without both.
//
// A lost database (server failure, restart, fail-over, or a connect that does
// not succeed) does not end the instance: it reports itself down, closes every
// session's websocket (clients reconnect and read afresh; everything they had
// acknowledged was committed), waits 1 s, 2 s, 4 s ... at most 64 s between
// connects, and once connected runs the schema and file-store start again and
// accepts websockets again. While it is down, websockets are refused.
//
// Stop: the database is shut down, the web server link closed and every
// session's websocket closed; the instance tells the service AppStopped (which
// deletes it) once the database has shut down, the link is closed, the session
// tree is empty and no HTTP request object is left. A Stop during the waits
// stops at once.
//
// The instance outlives its users: the database and file-store objects that a
// session or task may still hold stay until the destructor (a database that has
// shut down answers every request with DB_ERR_SHUTDOWN_STATE). Those replaced
// by a reconnect are freed only when no session and no request object is left.

#include <cstdint>
#include <vector>

#include "appws/app_updates.h"
#include "appws/app_updates_filters.h"
#include "appws/json_api_context.h"
#include "db/database.h"
#include "db/task.h"
#include "http/address_policy.h"
#include "http/origin_list.h"
#include "runtime/iomux.h"
#include "runtime/timer.h"
#include "service/app_instance.h"
#include "webserver/plugin.h"

class AppService;
class IDbFiles;
class IDbFilesProvider;
class IDbFilesStart;
class IDns;
class IPbxSignalingProvider;
class ISocketProvider;
class MessagesAttach;
class MessagesSession;
class TaskDatabaseInit;

// The two registries come before AppUpdates among the bases: they must outlive
// the updates the fan-out still holds when the instance goes.
class MessagesRegistries {
protected:
    AppUpdatesFilters messageFilters;  // posts and likes (MessagesFilter)
    AppUpdatesFilters readFilters;     // unread counts (MessagesFilterRead)
};

class Messages : public UWebserverPlugin,
                 public UDatabase,
                 public AppInstance,
                 public MessagesRegistries,
                 public AppUpdates,
                 public JsonApiContext,
                 public UTimer {
public:
    // The longest wait between two connects of a lost database.
    static constexpr unsigned maxReconnectInterval = 64000;

    // The providers outlive the instance. An empty app password is refused: the
    // instance logs it and stops without serving anything, since with an empty
    // password anyone could compute any user's login digest. Without
    // `pbxSignaling` the instance makes no PBX signalling links.
    Messages(IIoMux* iomux, IWebserverPluginProvider* webserverPluginProvider, ISocketProvider* localSocketProvider,
             ISocketProvider* tcpSocketProvider, ISocketProvider* tlsSocketProvider,
             IDatabaseProvider* databaseProvider, IDbFilesProvider* dbFilesProvider, AppService* service,
             AppInstanceArgs* args, IPbxSignalingProvider* pbxSignaling = nullptr);
    ~Messages() override;

    // ---- AppInstance ----
    // A second call does nothing.
    void Stop() override;

    // ---- what sessions, tasks and request objects use ----
    // Never null once constructed with a password; after a lost database the
    // latest connection, which answers with DB_ERR_SHUTDOWN_STATE until the
    // reconnect replaces it. Take it anew for every task: a reconnect replaces it.
    IDatabase* GetDatabase() const { return database; }
    // The file store of the current connection; use it only while Running().
    IDbFiles* GetDbFiles() const { return dbFiles; }
    IWebserverPlugin* GetWebserverPlugin() const { return webserverPlugin; }
    IIoMux* GetIoMux() const { return iomux; }
    ISocketProvider* GetTcpSocketProvider() const { return tcpSocketProvider; }
    ISocketProvider* GetTlsSocketProvider() const { return tlsSocketProvider; }
    // The resolver of host names for attachments fetched by URL (null: none,
    // then only URLs with numeric hosts are fetched).
    void SetResolver(IDns* resolver) { dns = resolver; }
    IDns* GetResolver() const { return dns; }
    // Where attachment URLs may lead: never into the server's own networks
    // (loopback, private, link-local), except the ranges of the instance's
    // "attach-allow" setting.
    AddressPolicy const& GetAttachPolicy() const { return attachPolicy; }
    // The https origins whose certificates attachment downloads do not check
    // (the "attach-unverified" setting, for test servers); all others are checked.
    OriginList const& GetAttachUnverified() const { return attachUnverified; }
    // The attachment downloads under way; the stop ends them and waits for them.
    istd::list<MessagesAttach>& Attaches() { return attaches; }
    // The maker of the PBX's signalling links, or null.
    IPbxSignalingProvider* GetPbxSignalingProvider() const { return pbxSignaling; }
    // The password client logins are checked against; never empty.
    char const* GetAppPassword() const { return params.appPassword; }
    char const* GetWebserverPath() const { return params.webserverPath; }
    IInstanceLog* GetLog() { return this; }
    AppUpdatesFilters& MessageFilters() { return messageFilters; }
    AppUpdatesFilters& ReadFilters() { return readFilters; }
    // Started and connected, and not stopping: websockets are accepted.
    bool Running() const { return running; }

    // ---- the session tree ----
    // Sessions are keyed by their session id: MessagesSession::btree_compare(void*)
    // reads the key as a uint64_t const*. A session enters itself when it is
    // made and leaves when it is deleted.
    void SessionAdd(MessagesSession* session);
    void SessionRemove(MessagesSession* session);
    // The session with that id, or null.
    MessagesSession* FindSession(uint64_t id) const;
    // The session a URL names: with `usersession` 0 its own key must match,
    // otherwise the key of that user session of it. Null when none matches or
    // the instance is not running.
    MessagesSession* findSession(uint64_t session, uint64_t usersession, uint64_t key);

    // ---- HTTP request objects ----
    // Every HTTP request object (file-buffer requests included) counts itself
    // from its creation until its deletion; the stop waits for the last.
    void RequestStarted() { pendingRequests++; }
    void RequestEnded();
    // Finishes a stop once everything it waits for has gone; nothing otherwise.
    void TryStop();

    // ---- UWebserverPlugin ----
    void WebserverPluginClose(IWebserverPlugin* plugin, wsp_close_reason_t reason, bool lastUser) override;
    void WebserverPluginHttpListenResult(IWebserverPlugin* plugin, ws_request_type_t type, char const* resourceName,
                                         char const* registeredPathForRequest, size_t dataSize) override;
    void WebserverPluginWebsocketListenResult(IWebserverPlugin* plugin, char const* path,
                                              char const* registeredPathForRequest, char const* host) override;

    // ---- UDatabase (the owner's part: connect and shutdown) ----
    void DatabaseConnectComplete(IDatabase* db) override;
    void DatabaseShutdown(IDatabase* db, db_error_t reason) override;
    void DatabaseError(IDatabase* db, db_error_t error) override;

    // ---- the start tasks ----
    void DatabaseInitComplete(TaskDatabaseInit* task);
    void DatabaseInitFailed(TaskDatabaseInit* task);
    void DbFilesStartComplete(IDbFilesStart* task);
    void DbFilesStartFailed(IDbFilesStart* task);

    // The reconnect timer.
    void TimerOnTimeout(ITimer* timer) override;

private:
    // Runs what must not happen inside a caller's call stack: the final
    // AppStopped (which deletes the instance and so the link and the
    // database) and freeing replaced connections.
    class Deferred : public UIoExec {
    public:
        explicit Deferred(Messages* owner) : owner(owner) {}
        void Schedule();
        void IoExec(void* context) override;

    private:
        Messages* const owner;
        bool scheduled = false;
    };
    // A connection and its file store replaced by a reconnect.
    struct Retired {
        IDatabase* database;
        IDbFiles* dbFiles;
    };

    void Print(char const* format, ...) __attribute__((format(printf, 2, 3)));
    void Connect();
    void StartInit(ITask* task, UTask* user);
    void InitFailed(char const* what);
    void StartRunning();
    void DatabaseLost(db_error_t reason);
    void ReportStatus(bool up);
    void CloseSessions();
    bool StopDone() const;
    void FreeRetired();
    void HouseKeeping();

    IIoMux* const iomux;
    ISocketProvider* const localSocketProvider;
    ISocketProvider* const tcpSocketProvider;
    ISocketProvider* const tlsSocketProvider;
    IDatabaseProvider* const databaseProvider;
    IDbFilesProvider* const dbFilesProvider;
    IDns* dns = nullptr;
    AddressPolicy attachPolicy;
    OriginList attachUnverified;
    istd::list<MessagesAttach> attaches;
    IPbxSignalingProvider* const pbxSignaling;

    IWebserverPlugin* webserverPlugin = nullptr;
    IDatabase* database = nullptr;
    IDbFiles* dbFiles = nullptr;
    std::vector<Retired> retired;
    UTaskTemplate<Messages, TaskDatabaseInit> schemaInit;
    UTaskTemplate<Messages, IDbFilesStart> filesStart;
    ITask* initTask = nullptr;  // the schema or file-store start now running
    ITimer reconnectTimer;
    unsigned reconnectInterval = 1000;
    Deferred deferred;

    btree* sessions = nullptr;
    uint32_t pendingRequests = 0;

    bool databaseOpen = false;          // `database` has not reported its shutdown
    bool linkClosed = false;            // the web server link has closed for good
    bool websocketRegistered = false;   // WebsocketListen was sent once (the link keeps it)
    bool running = false;
    bool statusUp = true;               // as last announced (AppInstance announced it up)
    bool stopping = false;
    bool destroying = false;
};
