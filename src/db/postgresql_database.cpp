#include "db/postgresql_database.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db/query_print.h"
#include "runtime/assertion.h"
#include "runtime/instance_log.h"

// Every line names the connection and its owner.
#define DB_LOG(format, ...)                                                                                            \
    log->Log(LOG_DATABASE, "PostgreSQLDatabase(%08x,%08x)::" format, Self(), Owner(), ##__VA_ARGS__)

namespace {

// Rows handed over in one loop turn before the stream yields to other work.
unsigned const ROWS_PER_TURN = 256;

// Only an error that means the server or the connection is gone ends the
// connection: a connection failure (class 08), or the server stopping or
// refusing this session (57P01 to 57P05). Any other error, a statement
// cancelled by its timeout (57014) or a program limit (class 54) among them,
// fails its command only.
bool IsServerFailure(char const* sqlstate)
{
    if (strncmp(sqlstate, "08", 2) == 0) return true;
    return strncmp(sqlstate, "57P0", 4) == 0 && sqlstate[4] >= '1' && sqlstate[4] <= '5' && !sqlstate[5];
}

char* Copy(char const* text)
{
    return text ? strdup(text) : nullptr;
}

unsigned Address(void const* p)
{
    return unsigned(uintptr_t(p));
}

}  // namespace

PostgreSQLDatabase::DbCommand::~DbCommand()
{
    free(sql);
    delete statement;
}

PostgreSQLDatabase::PostgreSQLDatabase(IIoMux* iomux, UDatabase* owner, IInstanceLog* log)
    : iomux(iomux), log(log), owner(owner), sqlBuffer(new char[SQL_BUFFER_SIZE])
{
}

PostgreSQLDatabase::~PostgreSQLDatabase()
{
    DB_LOG("~PostgreSQLDatabase");
    iomux->CancelSetExec(this);
    Unregister();
    if (streamingDataSet) streamingDataSet->Detach();
    for (PSQLPreparedStatement* s = statements.front(); s; s = s->goNext()) s->Detach();
    while (DbCommand* command = queue.front()) delete command;
    if (conn) PQfinish(conn);
    free(lastError);
    delete[] sqlBuffer;
}

unsigned PostgreSQLDatabase::Self() const
{
    return Address(this);
}

unsigned PostgreSQLDatabase::Owner() const
{
    return Address(owner);
}

// ---------------------------------------------------------------------------
// Requests

// A request after shutdown began is answered at once, from within the call.
bool PostgreSQLDatabase::RefuseInShutdown(UDatabase* user, char const* request)
{
    if (!shuttingDown && error == DB_OK) return false;
    char text[128];
    snprintf(text, sizeof(text), "Tried to call %s while database system is in shutdown state", request);
    SetLastError(text);
    ReportError(UserOrOwner(user), DB_ERR_SHUTDOWN_STATE);
    return true;
}

void PostgreSQLDatabase::Connect(char const* address, char const* dbname, char const* user, char const* password)
{
    if (RefuseInShutdown(owner, "Connect()")) return;
    DB_LOG("Connect address:%s dbname:%s user:%s state:%i", address ? address : "", dbname ? dbname : "",
           user ? user : "", int(state));
    ASSERT(state == Idle,
           "PostgreSQLDatabase::Connect called while connection is in progress or connection alrady established");
    ASSERT(address, "PostgreSQLDatabase::Connect given server address is invalid (nullptr)");
    ASSERT(dbname, "PostgreSQLDatabase::Connect given dbname is invalid (nullptr)");
    ASSERT(user, "PostgreSQLDatabase::Connect given user is invalid (nullptr)");
    ASSERT(password, "PostgreSQLDatabase::Connect given password is invalid (nullptr)");

    // The session's settings travel with the connection request, so that the
    // connection never waits for the server on the loop thread. Quote doubling
    // is the whole of "%s" escaping only while backslashes are plain characters
    // in literals: a server or database configured otherwise is overruled.
    char const* keywords[9] = {"dbname", "user", "password", "sslmode", "client_encoding", "options"};
    char const* values[9] = {dbname, user, password, "disable", "UTF8", "-c standard_conforming_strings=on"};
    int n = 6;
    char* host = strdup(address);
    if (*host) {
        keywords[n] = "host";
        values[n++] = host;
        if (char* colon = strrchr(host, ':')) {
            *colon = 0;
            keywords[n] = "port";
            values[n++] = colon + 1;
        }
    }
    keywords[n] = nullptr;
    values[n] = nullptr;
    conn = PQconnectStartParams(keywords, values, 0);
    free(host);

    // Connecting goes on from the loop, which also takes up a failure here, so
    // that no callback comes from within this call.
    state = Connecting;
    if (conn) {
        PQsetNoticeProcessor(conn, Notice, this);
        if (PQsocket(conn) != -1) Register(true);
    }
    ScheduleRead();
}

bool PostgreSQLDatabase::Connected()
{
    bool connected = state >= Ready && !shuttingDown;
    DB_LOG("Connected connected:%i", int(connected));
    return connected;
}

void PostgreSQLDatabase::Shutdown()
{
    DB_LOG("Shutdown error:%s", error == DB_OK ? "NONE" : conn ? PQerrorMessage(conn) : lastError ? lastError : "");
    if (shuttingDown) return;
    shuttingDown = true;
    // Never connected: nothing will ever run the queue.
    if (state == Idle) FailAll(DB_ERR_SHUTDOWN_STATE);
    // A transaction holder that can no longer end its transaction must not keep
    // the others waiting.
    if (!queue.empty() && state >= Ready) ScheduleTop();
    MaybeFinish();
}

size_t PostgreSQLDatabase::QueryPrint(char* buffer, size_t size, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t length = QueryPrintV(buffer, size, format, args);
    va_end(args);
    return length;
}

size_t PostgreSQLDatabase::QueryPrintV(char* buffer, size_t size, char const* format, va_list args)
{
    QueryPrintStatus status;
    return Format(buffer, size, format, args, status);
}

// Templates come from the program: an unknown directive is a programming error.
size_t PostgreSQLDatabase::Format(char* buffer, size_t size, char const* format, va_list args,
                                  QueryPrintStatus& status)
{
    size_t length = ::QueryPrintV(buffer, size, format, args, status);
    if (status.unknown[0]) {
        DB_LOG("QueryPrintV found unkown format specifier %s", status.unknown);
        FATAL("PostgreSQLDatabase::QueryPrintV unkown format specifier found");
    }
    return length;
}

void PostgreSQLDatabase::ExecSQL(UDatabase* user, unsigned int flags, char const* format, ...)
{
    if (RefuseInShutdown(user, "ExecSQL()")) return;
    va_list args;
    va_start(args, format);
    QueueSQL(user, flags & DP_EXEC_FETCH_ALL, format, args);
    va_end(args);
}

void PostgreSQLDatabase::ExecSQLV(UDatabase* user, unsigned int flags, char const* format, va_list args)
{
    if (RefuseInShutdown(user, "ExecSQLV()")) return;
    QueueSQL(user, flags & DP_EXEC_FETCH_ALL, format, args);
}

void PostgreSQLDatabase::InsertSQL(UDatabase* user, char const* format, ...)
{
    if (RefuseInShutdown(user, "InsertSQL()")) return;
    va_list args;
    va_start(args, format);
    QueueSQL(user, DB_CMD_RETURNING_ID | DP_EXEC_FETCH_ALL, format, args);
    va_end(args);
}

void PostgreSQLDatabase::InsertSQLV(UDatabase* user, char const* format, va_list args)
{
    if (RefuseInShutdown(user, "InsertSQLV()")) return;
    QueueSQL(user, DB_CMD_RETURNING_ID | DP_EXEC_FETCH_ALL, format, args);
}

// A statement that does not fit the buffer is never sent cut: it is queued as
// refused and fails like a command error when its turn comes, so that the user's
// later commands and its transaction are dropped as for any failed command.
void PostgreSQLDatabase::QueueSQL(UDatabase* user, unsigned int flags, char const* format, va_list args)
{
    ASSERT(format, "PostgreSQLDatabase::ExecSQLV sqlcmd is nullptr");
    static char const returning[] = " RETURNING id";
    QueryPrintStatus status;
    size_t length = Format(sqlBuffer, SQL_BUFFER_SIZE, format, args, status);
    bool insert = flags & DB_CMD_RETURNING_ID;
    if (!status.complete || (insert && length > SQL_BUFFER_SIZE - 15)) {
        DB_LOG("ExecSQLV Buffer overflow while building SQL command - command length will be > 250 * 1024");
        Enqueue(UserOrOwner(user), flags | DB_CMD_REFUSED, nullptr);
        return;
    }
    if (insert) memcpy(sqlBuffer + length, returning, sizeof(returning));
    DB_LOG("ExecSQLV user:%08x flags:%08x sqlCmd:%s", Address(UserOrOwner(user)), flags, sqlBuffer);
    Enqueue(UserOrOwner(user), flags, sqlBuffer);
}

void PostgreSQLDatabase::QueueFormatted(UDatabase* user, unsigned int flags, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    QueueSQL(user, flags, format, args);
    va_end(args);
}

void PostgreSQLDatabase::BeginTransaction(UDatabase* user, char const* lockTableCmd)
{
    if (RefuseInShutdown(user, "BeginTransaction()")) return;
    user = UserOrOwner(user);
    DB_LOG("BeginTransaction user:%08x lockTableCmd:%s", Address(user), lockTableCmd ? lockTableCmd : "(null)");
    LockQueue(user);
    if (!lockTableCmd) {
        Enqueue(user, DB_CMD_BEGIN | DP_EXEC_FETCH_ALL, "BEGIN");
        return;
    }
    Enqueue(user, DB_CMD_SILENT | DB_CMD_BEGIN | DP_EXEC_FETCH_ALL, "BEGIN");
    QueueFormatted(user, DB_CMD_LOCK_TABLE | DP_EXEC_FETCH_ALL, lockTableCmd);
}

void PostgreSQLDatabase::EndTransaction(UDatabase* user, bool doRollback)
{
    if (RefuseInShutdown(user, "EndTransaction()")) return;
    user = UserOrOwner(user);
    DB_LOG("EndTransaction user:%08x doRollback:%i", Address(user), int(doRollback));
    Enqueue(user, DB_CMD_END | DP_EXEC_FETCH_ALL, doRollback ? "ROLLBACK" : "COMMIT");
    UnlockQueue(user);
}

void PostgreSQLDatabase::LockQueue(UDatabase* user)
{
    if (shuttingDown || error != DB_OK) return;
    Enqueue(UserOrOwner(user), DB_CMD_LOCK_QUEUE, nullptr);
}

void PostgreSQLDatabase::UnlockQueue(UDatabase* user)
{
    if (RefuseInShutdown(user, "UnlockQueue()")) return;
    Enqueue(UserOrOwner(user), DB_CMD_UNLOCK_QUEUE, nullptr);
}

void PostgreSQLDatabase::PrepareStatement(UDatabase* user, char const* sqlcmd)
{
    if (RefuseInShutdown(user, "PrepareStatement()")) return;
    char text[PREPARED_TEMPLATE_SIZE];
    PSQLStatementParam::Type types[PREPARED_TEMPLATE_SIZE / 2];
    unsigned count = ConvertTemplate(sqlcmd, text, types);
    // Not yet on the server: this template copy deallocates nothing.
    PSQLPreparedStatement* statement = new PSQLPreparedStatement(statementCounter++, types, count);
    Enqueue(UserOrOwner(user), DB_CMD_PREPARE | DP_EXEC_FETCH_ALL, text, statement);
}

void PostgreSQLDatabase::ExecSQL(UDatabase* user, unsigned int flags, IPreparedStatement* statement)
{
    if (RefuseInShutdown(user, "ExecSQL(<IPreparedStatement>)")) return;
    ASSERT(statement, "PostgreSQLDatabase::ExecSQL statement is nullptr");
    PSQLPreparedStatement* copy = new PSQLPreparedStatement(*static_cast<PSQLPreparedStatement*>(statement), this);
    statements.append(copy);
    Enqueue(UserOrOwner(user), flags & DP_EXEC_FETCH_ALL, nullptr, copy);
}

void PostgreSQLDatabase::InsertSQL(UDatabase* user, IPreparedStatement* statement)
{
    if (RefuseInShutdown(user, "InsertSQL(<IPreparedStatement>)")) return;
    ASSERT(statement, "PostgreSQLDatabase::InsertSQL statement is nullptr");
    PSQLPreparedStatement* copy = new PSQLPreparedStatement(*static_cast<PSQLPreparedStatement*>(statement), this);
    statements.append(copy);
    Enqueue(UserOrOwner(user), DB_CMD_RETURNING_ID | DP_EXEC_FETCH_ALL, nullptr, copy);
}

size_t PostgreSQLDatabase::EscapeSearchLiterals(char const* value, char* buffer, size_t bufferSize)
{
    ASSERT(value, "PostgreSQLDatabase::EscapeSearchLiterals value not set");
    ASSERT(bufferSize >= strlen(value) * 2 + 1,
           "PostgreSQLDatabase::EscapeSearchLiterals bufferSize < (strlen(value) * 2 + 1)");
    return ::EscapeSearchLiterals(value, buffer, bufferSize);
}

char const* PostgreSQLDatabase::GetLastErrorMessage()
{
    return lastError;
}

void PostgreSQLDatabase::DeallocateStatement(char const* name)
{
    if (shuttingDown || error != DB_OK) return;
    char text[512];
    snprintf(text, sizeof(text), "DEALLOCATE \"%s\"", name);
    Enqueue(&cleanUp, DB_CMD_SILENT | DP_EXEC_FETCH_ALL, text);
}

void PostgreSQLDatabase::Enqueue(UDatabase* user, unsigned int flags, char const* sql, PSQLPreparedStatement* statement)
{
    queue.append(new DbCommand(Copy(sql), flags, user, statement));
    // Before connecting the queue waits; a command on the wire starts the next
    // one when it is done; a lock holder's queue admits only its own commands.
    if (commandActive || state < Ready) return;
    if (state == LockedWaiting && user != lockedUser) return;
    ScheduleTop();
}

// ---------------------------------------------------------------------------
// Connecting

// The loop closes what it is given, but libpq owns its socket: the loop gets a
// duplicate of it.
bool PostgreSQLDatabase::Register(bool write)
{
    Unregister();
    libpqSocket = PQsocket(conn);
    int fd = fcntl(libpqSocket, F_DUPFD_CLOEXEC, 0);
    if (fd == -1) {
        int code = errno;
        char text[128];
        snprintf(text, sizeof(text), "cannot register the connection: %s", strerror(code));
        SetLastError(text);
        return false;
    }
    UIoContext::hangup = false;
    UIoContext::error = false;
    iomux->FDAdd(fd, this, write);
    return true;
}

void PostgreSQLDatabase::Unregister()
{
    iomux->FDClose(this);
}

void PostgreSQLDatabase::ConnectStep()
{
    if (!UIoContext::registered) return ConnectFailed();
    for (;;) {
        switch (conn ? PQconnectPoll(conn) : PGRES_POLLING_FAILED) {
        case PGRES_POLLING_WRITING:
            if (PQstatus(conn) == CONNECTION_MADE) continue;
            // A new attempt may have a new socket; waiting for it to become
            // writable tells when it connected.
            if (PQstatus(conn) == CONNECTION_STARTED && !Register(true)) return ConnectFailed();
            return;
        case PGRES_POLLING_READING:
            if (PQsocket(conn) != libpqSocket && !Register(true)) return ConnectFailed();
            if (MoreInput()) ScheduleRead();
            return;
        case PGRES_POLLING_OK: return ConnectComplete();
        default: return ConnectFailed();
        }
    }
}

void PostgreSQLDatabase::ConnectComplete()
{
    // From now on writable edges matter only while a long statement waits for
    // room in the socket (Flush); otherwise they would wake us for nothing.
    if (!Register(false)) return ConnectFailed();
    // Sending must never wait for the server either.
    if (PQsetnonblocking(conn, 1) != 0) {
        DB_LOG("ConnectDBStep failed to set the connection non-blocking");
        return ConnectFailed();
    }
    state = Ready;
    DB_LOG("DatabaseConnectComplete");
    owner->DatabaseConnectComplete(this);
    if (!queue.empty()) ScheduleTop();
}

void PostgreSQLDatabase::ConnectFailed()
{
    char const* message = conn ? PQerrorMessage(conn) : "out of memory";
    if (*message) SetLastError(message);
    error = DB_ERR_CONNECT_FAILED;
    state = Idle;
    Unregister();
    FailAll(DB_ERR_CONNECT_FAILED);
    Shutdown();
    MaybeFinish();
}

// ---------------------------------------------------------------------------
// The queue

void PostgreSQLDatabase::Schedule(Step step)
{
    pendingExecs++;
    iomux->SetExec(this, reinterpret_cast<void*>(uintptr_t(step)));
}

void PostgreSQLDatabase::ScheduleTop()
{
    if (topScheduled) return;
    topScheduled = true;
    Schedule(STEP_TOP);
}

void PostgreSQLDatabase::ScheduleRead()
{
    if (readScheduled) return;
    readScheduled = true;
    Schedule(STEP_READ);
}

void PostgreSQLDatabase::IoExec(void* execContext)
{
    pendingExecs--;
    switch (Step(uintptr_t(execContext))) {
    case STEP_FINISH:
        finishScheduled = false;
        // The owner may delete us from within DatabaseShutdown.
        if (!pendingExecs && CanFinish()) return Finish();
        break;
    case STEP_NEXT_ROW:
        if (state == Streaming && rowRequested) ReadRows();
        break;
    case STEP_TOP:
        topScheduled = false;
        HandleTop();
        break;
    case STEP_READ:
        readScheduled = false;
        OnReadable();
        break;
    }
    if (!pendingExecs) MaybeFinish();
}

void PostgreSQLDatabase::HandleTop()
{
    if (commandActive || state < Ready || finished) return;
    while (DbCommand* command = SelectHead()) {
        if (command->flags & DB_CMD_LOCK_QUEUE) {
            lockedUser = command->user;
        }
        else if (command->flags & DB_CMD_UNLOCK_QUEUE) {
            if (!lockedUser)
                DB_LOG("HandleTopStackItem WARNING: found UnlockQueue command without previous IDatabase::LockQueue() "
                       "call");
            lockedUser = nullptr;
        }
        else if (command->flags & DB_CMD_REFUSED) {
            SetLastError("Buffer overflow while building SQL command - command length will be > 250 * 1024");
            return CommandFailed();
        }
        else {
            return Send(command);
        }
        delete command;
    }
}

// The head command to run next, moving the lock holder's first command to the
// front; null when nothing may run now.
PostgreSQLDatabase::DbCommand* PostgreSQLDatabase::SelectHead()
{
    DbCommand* head = queue.front();
    if (head && lockedUser && head->user != lockedUser) {
        DbCommand* own = head;
        while (own && own->user != lockedUser) own = own->goNext();
        if (own) {
            queue.remove(own);
            queue.prepend(own);
        }
        else if (shuttingDown) {
            // The holder can no longer end its transaction.
            ReleaseLock();
        }
        else {
            state = LockedWaiting;
            return nullptr;
        }
        head = queue.front();
    }
    if (!head) {
        state = lockedUser ? LockedWaiting : Ready;
        MaybeFinish();
    }
    return head;
}

void PostgreSQLDatabase::Send(DbCommand* command)
{
    int sent;
    PSQLPreparedStatement* statement = command->statement;
    if (command->flags & DB_CMD_PREPARE) {
        sent = PQsendPrepare(conn, statement->GetName(), command->sql, int(statement->GetParamCount()),
                             statement->GetParamTypes());
    }
    else if (statement) {
        statement->Bind();
        sent = PQsendQueryPrepared(conn, statement->GetName(), int(statement->GetParamCount()),
                                   statement->GetValues(), statement->GetLengths(), statement->GetFormats(), 0);
    }
    else {
        sent = PQsendQuery(conn, command->sql);
    }
    if (!sent) {
        DB_LOG("HandleTopStackItem PQsendQuery() failed:%s", PQerrorMessage(conn));
        return ServerFailure();
    }
    commandActive = true;
    headAnswered = false;
    drainRemovesHead = true;
    if (command->flags & DP_EXEC_FETCH_ALL) {
        state = AwaitResult;
    }
    else {
        // Only possible before anything of the result was read.
        PQsetSingleRowMode(conn);
        state = AwaitFirstRow;
    }
    Flush();
}

// What libpq holds of a command goes out as the socket takes it: a long
// statement can fill the socket before the server has read its start, and the
// loop must not wait for that in a write. Writable edges are asked for only
// while something waits to be sent. False when the connection failed.
bool PostgreSQLDatabase::Flush()
{
    int result = PQflush(conn);
    if (result == -1) {
        DB_LOG("HandleTopStackItem PQflush() failed:%s", PQerrorMessage(conn));
        ServerFailure();
        return false;
    }
    bool more = result == 1;
    if (more != sending && !Register(more)) {
        ServerFailure();
        return false;
    }
    sending = more;
    return true;
}

// The command on the wire has been read to its end.
void PostgreSQLDatabase::FinishCommand()
{
    commandActive = false;
    state = Ready;
    if (drainRemovesHead) delete queue.front();
    RunNext();
}

void PostgreSQLDatabase::RunNext()
{
    if (!queue.empty()) return ScheduleTop();
    state = lockedUser ? LockedWaiting : Ready;
    // A connection that went bad while the last command ended is taken up from
    // the loop, not from within a user's call.
    if (PQstatus(conn) == CONNECTION_BAD || UIoContext::hangup || UIoContext::error) ScheduleRead();
    MaybeFinish();
}

// Collects the user's commands first: deleting them may queue deallocations.
void PostgreSQLDatabase::RemoveUserCommands(UDatabase* user)
{
    istd::list<DbCommand> removed;
    for (DbCommand* command = queue.front(); command;) {
        DbCommand* next = command->goNext();
        if (command->user == user) {
            queue.remove(command);
            removed.append(command);
        }
        command = next;
    }
    while (DbCommand* command = removed.front()) delete command;
}

void PostgreSQLDatabase::Prepend(UDatabase* user, unsigned int flags, char const* sql)
{
    queue.prepend(new DbCommand(Copy(sql), flags, user, nullptr));
}

// The lock passes from its holder to the connection's own clean-up, whose
// silent ROLLBACK (inside a transaction) and UNLOCK run next.
void PostgreSQLDatabase::ReleaseLock()
{
    lockedUser = &cleanUp;
    Prepend(&cleanUp, DB_CMD_UNLOCK_QUEUE, nullptr);
    if (inTransaction) Prepend(&cleanUp, DB_CMD_END | DB_CMD_SILENT | DP_EXEC_FETCH_ALL, "ROLLBACK");
}

// ---------------------------------------------------------------------------
// Reading

void PostgreSQLDatabase::IoContextNotify(bool readable, bool writable)
{
    (void)readable, (void)writable;
    if (sending && !Flush()) return;
    OnReadable();
}

void PostgreSQLDatabase::OnReadable()
{
    switch (state) {
    case Idle: break;
    case Connecting: ConnectStep(); break;
    case Ready:
    case LockedWaiting: CheckIdle(); break;
    case AwaitResult: ReadResult(); break;
    case AwaitFirstRow: ReadRows(); break;
    // Rows are read only when the user asks for them.
    case Streaming:
        if (rowRequested) ReadRows();
        break;
    case ResultHeld: break;
    case Draining: Drain(true); break;
    }
}

// True when a result can be taken without waiting. Otherwise it waits for the
// socket, or, when the connection is gone, fails it.
bool PostgreSQLDatabase::InputReady()
{
    if (!PQisBusy(conn)) return true;
    PQconsumeInput(conn);
    if (!PQisBusy(conn)) return true;
    if (PQstatus(conn) == CONNECTION_BAD) {
        ServerFailure();
        return false;
    }
    // Edge-triggered: the loop reports new data only, so what is already
    // waiting must be read without waiting for an event.
    if (MoreInput())
        ScheduleRead();
    else if (UIoContext::hangup || UIoContext::error)
        ServerFailure();
    return false;
}

// Something (data or the end of the stream) is waiting on the socket.
bool PostgreSQLDatabase::MoreInput()
{
    char byte;
    return recv(PQsocket(conn), &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

void PostgreSQLDatabase::CheckIdle()
{
    if (!conn) return;
    PQconsumeInput(conn);
    PQisBusy(conn);  // lets libpq take notices and the like off its buffer
    if (PQstatus(conn) == CONNECTION_BAD) return ServerFailure();
    if (MoreInput()) return ScheduleRead();
    if (UIoContext::hangup || UIoContext::error) ServerFailure();
}

void PostgreSQLDatabase::ReadResult()
{
    if (!InputReady()) return;
    PGresult* result = PQgetResult(conn);
    if (!result) {
        DB_LOG("DatabaseExecSQLResult dataset: %08x", 0u);
        state = Draining;
        headAnswered = true;
        queue.front()->user->DatabaseExecSQLResult(this, nullptr);
        return Drain(true);
    }
    if (Failed(result)) return HandleFailure(result);
    Dispatch(result);
}

void PostgreSQLDatabase::Dispatch(PGresult* result)
{
    DbCommand* head = queue.front();
    UDatabase* user = head->user;
    unsigned int flags = head->flags;
    bool silent = flags & DB_CMD_SILENT;
    headAnswered = true;
    if (!(flags & (DB_CMD_BEGIN | DB_CMD_END | DB_CMD_LOCK_TABLE | DB_CMD_PREPARE | DB_CMD_RETURNING_ID)) && !silent) {
        PostgreSQLDataSet* dataset = new PostgreSQLDataSet(result, this, false);
        streamingDataSet = dataset;
        state = ResultHeld;
        DB_LOG("DatabaseExecSQLResult dataset: %08x", Address(dataset));
        user->DatabaseExecSQLResult(this, dataset);
        return;
    }
    // The receiver may queue more while the rest of this command is read.
    state = Draining;
    if (flags & DB_CMD_BEGIN) {
        inTransaction = true;
        if (!silent) {
            DB_LOG("DatabaseBeginTransactionResult");
            user->DatabaseBeginTransactionResult(this);
        }
    }
    else if (flags & DB_CMD_END) {
        inTransaction = false;
        if (!silent) {
            DB_LOG("DatabaseEndTransactionResult");
            user->DatabaseEndTransactionResult(this);
        }
    }
    else if (flags & DB_CMD_LOCK_TABLE) {
        DB_LOG("DatabaseBeginTransactionResult");
        user->DatabaseBeginTransactionResult(this);
    }
    else if (flags & DB_CMD_PREPARE) {
        PSQLPreparedStatement* statement = new PSQLPreparedStatement(*head->statement, this);
        statements.append(statement);
        // The user's copy must be the only one, so that deleting it right away
        // deallocates the statement.
        delete head->statement;
        head->statement = nullptr;
        DB_LOG("DatabasePrepareStatementResult statement: %08x", Address(statement));
        user->DatabasePrepareStatementResult(this, statement);
    }
    else if (flags & DB_CMD_RETURNING_ID) {
        unsigned long long id = PQntuples(result) > 0 ? strtoull(PQgetvalue(result, 0, 0), nullptr, 0) : 0;
        DB_LOG("DatabaseInsertSQLResult id: %llu", id);
        user->DatabaseInsertSQLResult(this, id);
    }
    PQclear(result);
    Drain(true);
}

void PostgreSQLDatabase::ReadRows()
{
    for (unsigned n = 1;; n++) {
        if (!InputReady()) return;
        PGresult* result = PQgetResult(conn);
        if (state == AwaitFirstRow) {
            streamingDataSet = new PostgreSQLDataSet(nullptr, this, true);
            state = Streaming;
        }
        PostgreSQLDataSet* dataset = streamingDataSet;
        rowRequested = false;
        if (result && Failed(result)) {
            // The failure handling takes care of the queue.
            dataset->SetRequestNextOnDelete(false);
            delete dataset;
            return HandleFailure(result);
        }
        switch (result ? PQresultStatus(result) : PGRES_COMMAND_OK) {
        case PGRES_SINGLE_TUPLE: dataset->TakeResult(result); break;
        // The end: a result without rows; what follows is read on deletion.
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            dataset->TakeResult(result);
            headAnswered = true;
            break;
        default:
            PQclear(result);
            dataset->TakeResult(nullptr);
            headAnswered = true;
            break;
        }
        DbCommand* head = queue.front();
        if (head->flags & DB_CMD_SILENT) {
            delete dataset;
            return;
        }
        DB_LOG("DatabaseExecSQLResult dataset: %08x", Address(dataset));
        delivering = true;
        head->user->DatabaseExecSQLResult(this, dataset);
        delivering = false;
        if (!rowRequested) return;
        if (n == ROWS_PER_TURN) return Schedule(STEP_NEXT_ROW);
    }
}

void PostgreSQLDatabase::RequestNextRow(PostgreSQLDataSet* dataset)
{
    (void)dataset;
    rowRequested = true;
    // Asked from within the row callback: the loop in ReadRows goes on.
    if (!delivering) Schedule(STEP_NEXT_ROW);
}

void PostgreSQLDatabase::DatasetDeleted(PGresult* result, bool requestNext)
{
    PQclear(result);
    streamingDataSet = nullptr;
    rowRequested = false;
    if (!requestNext) return;
    headAnswered = true;
    state = Draining;
    // From within the user's call: no callbacks, failures wait for the loop.
    Drain(false);
}

// Reads what is left of the command on the wire (further results, the end
// of the command), then lets the queue move on.
void PostgreSQLDatabase::Drain(bool mayFail)
{
    for (;;) {
        if (!mayFail && PQisBusy(conn)) return ScheduleRead();
        if (mayFail && !InputReady()) return;
        PGresult* result = PQgetResult(conn);
        if (!result) return FinishCommand();
        PQclear(result);
    }
}

// ---------------------------------------------------------------------------
// Failures and the end

// An error result, or (a lost connection) one without SQLSTATE.
bool PostgreSQLDatabase::Failed(PGresult* result)
{
    ExecStatusType status = PQresultStatus(result);
    return status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE ||
           PQresultErrorField(result, PG_DIAG_SQLSTATE) != nullptr;
}

void PostgreSQLDatabase::HandleFailure(PGresult* result)
{
    char const* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    SetLastError(PQerrorMessage(conn));
    DB_LOG("LastCommandFailed (%s):%s", sqlstate ? sqlstate : "", lastError);
    bool server = !sqlstate || IsServerFailure(sqlstate);
    PQclear(result);
    if (server) return ServerFailure();
    CommandFailed();
}

// Only the head command's user fails: its other commands are dropped and a
// transaction it held is rolled back, then the others go on.
void PostgreSQLDatabase::CommandFailed()
{
    DbCommand* head = queue.front();
    UDatabase* user = head->user;
    bool active = commandActive;
    RemoveUserCommands(user);
    // A clean-up that failed gives the lock up rather than try again.
    if (user == &cleanUp)
        lockedUser = nullptr;
    else if (lockedUser)
        ReleaseLock();
    ReportError(user, DB_ERR_SQL_COMMAND_FAILED);
    if (!active) return RunNext();
    drainRemovesHead = false;
    state = Draining;
    Drain(true);
}

void PostgreSQLDatabase::ServerFailure()
{
    if (error == DB_ERR_SERVER_ERROR) return;
    error = DB_ERR_SERVER_ERROR;
    char const* message = PQerrorMessage(conn);
    if (conn && *message) SetLastError(message);
    Unregister();
    // A dataset handed back for the next row is ours to delete; one still with
    // its user is cut loose.
    if (PostgreSQLDataSet* dataset = streamingDataSet) {
        dataset->SetRequestNextOnDelete(false);
        if (rowRequested)
            delete dataset;
        else
            dataset->Detach();
        streamingDataSet = nullptr;
    }
    // The head command's user has had its answer already.
    if (commandActive && headAnswered) delete queue.front();
    commandActive = false;
    rowRequested = false;
    state = Ready;
    FailAll(DB_ERR_SERVER_ERROR);
    Shutdown();
    MaybeFinish();
}

void PostgreSQLDatabase::FailAll(db_error_t reason)
{
    while (DbCommand* head = queue.front()) {
        UDatabase* user = head->user;
        RemoveUserCommands(user);
        ReportError(user, reason);
    }
    lockedUser = nullptr;
}

void PostgreSQLDatabase::ReportError(UDatabase* user, db_error_t reason)
{
    if (user == &cleanUp) return;
    DB_LOG("DatabaseError error: %s", DbErrorName(reason));
    user->DatabaseError(this, reason);
}

void PostgreSQLDatabase::SetLastError(char const* text)
{
    char* copy = Copy(text);
    free(lastError);
    lastError = copy;
}

bool PostgreSQLDatabase::CanFinish() const
{
    return shuttingDown && !finished && !commandActive && queue.empty();
}

void PostgreSQLDatabase::MaybeFinish()
{
    if (!CanFinish() || finishScheduled) return;
    finishScheduled = true;
    Schedule(STEP_FINISH);
}

void PostgreSQLDatabase::Finish()
{
    finished = true;
    Unregister();
    if (conn) PQfinish(conn);
    conn = nullptr;
    state = Idle;
    DB_LOG("DatabaseShutdown reason: %s", DbErrorName(error));
    owner->DatabaseShutdown(this, error);
}

// Server notices go to the instance log instead of the process's stderr.
void PostgreSQLDatabase::Notice(void* self, char const* message)
{
    PostgreSQLDatabase* database = static_cast<PostgreSQLDatabase*>(self);
    int length = int(strcspn(message, "\n"));
    database->log->Log(LOG_DATABASE, "PostgreSQLDatabase(%08x,%08x)::Notice %.*s", database->Self(),
                       database->Owner(), length, message);
}
