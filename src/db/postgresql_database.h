#pragma once
// The PostgreSQL connection: one libpq connection driven from the event loop
// without ever waiting for the server, with a queue of commands run strictly
// one at a time in order, a queue lock for transactions, and rows streamed one
// at a time.
//
// Errors are told apart by the SQLSTATE of the failed result: an ordinary
// command error fails only its user (whose other queued commands are dropped and
// whose transaction is rolled back), while a failure of the server or of the
// connection (class 08, or 57P01 to 57P05: the server stops or ends the session)
// fails every queued user with DB_ERR_SERVER_ERROR and shuts the connection
// down. A cancelled statement (57014) or a program limit (class 54) is an
// ordinary command error: the connection is the instance's only one. A lost connection shows as an error result without SQLSTATE,
// as a connection status gone bad or as a hang-up on the socket; all three are
// server failures.

#include <libpq-fe.h>

#include "db/database.h"
#include "db/postgresql_dataset.h"
#include "db/prepared_statement.h"
#include "db/query_print.h"
#include "runtime/iomux.h"
#include "util/list.h"

class IInstanceLog;

// Bits of a queued command; the lowest is the caller's DP_EXEC_FETCH_ALL.
enum : unsigned int {
    DB_CMD_REFUSED = 0x00400000,       // the text did not fit: fail like a command error when its turn comes
    DB_CMD_RETURNING_ID = 0x00800000,  // " RETURNING id" was appended: report DatabaseInsertSQLResult
    DB_CMD_BEGIN = 0x01000000,
    DB_CMD_END = 0x02000000,           // COMMIT or ROLLBACK
    DB_CMD_LOCK_QUEUE = 0x04000000,    // no SQL: lock the queue for the user
    DB_CMD_UNLOCK_QUEUE = 0x08000000,  // no SQL: unlock the queue
    DB_CMD_SILENT = 0x10000000,        // no result callback
    DB_CMD_PREPARE = 0x20000000,       // report DatabasePrepareStatementResult
    DB_CMD_LOCK_TABLE = 0x40000000,    // a transaction's lock-table command: report DatabaseBeginTransactionResult
};

class PostgreSQLDatabase : public IDatabase,
                           public UIoContext,
                           public UIoExec,
                           public UPostgreSQLDataSet,
                           public UPSQLPreparedStatement {
public:
    enum { SQL_BUFFER_SIZE = 256000 };

    PostgreSQLDatabase(IIoMux* iomux, UDatabase* owner, IInstanceLog* log);
    // Only after DatabaseShutdown, or before Connect; datasets and statements
    // still held by users are cut loose.
    ~PostgreSQLDatabase() override;

    void Connect(char const* address, char const* dbname, char const* user, char const* password) override;
    bool Connected() override;
    void Shutdown() override;
    size_t QueryPrint(char* buffer, size_t size, char const* format, ...) override;
    size_t QueryPrintV(char* buffer, size_t size, char const* format, va_list args) override;
    void ExecSQL(UDatabase* user, unsigned int flags, char const* format, ...) override;
    void ExecSQLV(UDatabase* user, unsigned int flags, char const* format, va_list args) override;
    void InsertSQL(UDatabase* user, char const* format, ...) override;
    void InsertSQLV(UDatabase* user, char const* format, va_list args) override;
    void BeginTransaction(UDatabase* user, char const* lockTableCmd) override;
    void EndTransaction(UDatabase* user, bool doRollback) override;
    void PrepareStatement(UDatabase* user, char const* sqlcmd) override;
    void ExecSQL(UDatabase* user, unsigned int flags, IPreparedStatement* statement) override;
    void InsertSQL(UDatabase* user, IPreparedStatement* statement) override;
    size_t EscapeSearchLiterals(char const* value, char* buffer, size_t bufferSize) override;
    char const* GetLastErrorMessage() override;

    // From the lock on, only `user`'s commands are sent; the others wait in order.
    void LockQueue(UDatabase* user);
    void UnlockQueue(UDatabase* user);

    void IoContextNotify(bool readable, bool writable) override;
    void IoExec(void* execContext) override;
    void RequestNextRow(PostgreSQLDataSet* dataset) override;
    void DatasetDeleted(PGresult* result, bool requestNext) override;
    void DeallocateStatement(char const* name) override;

private:
    enum State {
        Idle = 0,           // not connected, no connection attempt
        Connecting = 1,     // PQconnectPoll in progress
        Ready = 2,          // connected, no command on the wire
        AwaitResult = 3,    // a DP_EXEC_FETCH_ALL command is on the wire
        AwaitFirstRow = 4,  // a single-row command is on the wire, no row yet
        Streaming = 5,      // single-row mode, the dataset is open
        LockedWaiting = 6,  // the queue is locked and its holder has nothing queued
        ResultHeld = 7,     // a whole result is with its receiver
        Draining = 8,       // the command is answered; reading what is left of it
    };
    enum Step { STEP_FINISH = 0, STEP_NEXT_ROW = 2, STEP_TOP = 3, STEP_READ = 4 };

    struct DbCommand : istd::listElement<DbCommand> {
        DbCommand(char* sql, unsigned int flags, UDatabase* user, PSQLPreparedStatement* statement)
            : sql(sql), flags(flags), user(user), statement(statement)
        {
        }
        ~DbCommand() override;
        char* sql;  // heap, null for queue-lock items
        unsigned int flags;
        UDatabase* user;  // never null
        PSQLPreparedStatement* statement;  // owned copy, or null
    };

    // Requests.
    size_t Format(char* buffer, size_t size, char const* format, va_list args, QueryPrintStatus& status);
    bool RefuseInShutdown(UDatabase* user, char const* request);
    void QueueSQL(UDatabase* user, unsigned int flags, char const* format, va_list args);
    void QueueFormatted(UDatabase* user, unsigned int flags, char const* format, ...);
    void Enqueue(UDatabase* user, unsigned int flags, char const* sql, PSQLPreparedStatement* statement = nullptr);
    UDatabase* UserOrOwner(UDatabase* user) { return user ? user : owner; }

    // Connecting.
    bool Register(bool write);
    void Unregister();
    void ConnectStep();
    void ConnectComplete();
    void ConnectFailed();

    // The queue.
    void Schedule(Step step);
    void ScheduleTop();
    void ScheduleRead();
    void HandleTop();
    DbCommand* SelectHead();
    void Send(DbCommand* command);
    bool Flush();
    void FinishCommand();
    void RunNext();
    void RemoveUserCommands(UDatabase* user);
    void Prepend(UDatabase* user, unsigned int flags, char const* sql);
    void ReleaseLock();

    // Reading.
    void OnReadable();
    bool InputReady();
    bool MoreInput();
    void CheckIdle();
    void ReadResult();
    void Dispatch(PGresult* result);
    void ReadRows();
    void Drain(bool mayFail);

    // Failures and the end.
    bool Failed(PGresult* result);
    void HandleFailure(PGresult* result);
    void CommandFailed();
    void ServerFailure();
    void FailAll(db_error_t reason);
    void ReportError(UDatabase* user, db_error_t reason);
    void SetLastError(char const* text);
    bool CanFinish() const;
    void MaybeFinish();
    void Finish();

    static void Notice(void* self, char const* message);
    unsigned Self() const;
    unsigned Owner() const;

    // The user of the connection's own clean-up: the ROLLBACK and UNLOCK after
    // a failed or abandoned transaction, and DEALLOCATE. It hears nothing, so
    // that no report reaches a user after its final answer (a user told of its
    // failure may be gone by the time the server is lost).
    class CleanUp : public UDatabase {
    public:
        void DatabaseError(IDatabase*, db_error_t) override {}
    };

    IIoMux* const iomux;
    IInstanceLog* const log;
    UDatabase* const owner;
    CleanUp cleanUp;
    PGconn* conn = nullptr;
    UDatabase* lockedUser = nullptr;
    db_error_t error = DB_OK;
    char* lastError = nullptr;
    State state = Idle;
    bool inTransaction = false;
    bool shuttingDown = false;
    bool finished = false;
    unsigned pendingExecs = 0;
    unsigned statementCounter = 0;
    PostgreSQLDataSet* streamingDataSet = nullptr;  // the open dataset, with us or with its user
    bool rowRequested = false;                      // the user handed the dataset back for the next row
    bool delivering = false;                        // a row is being handed to its user right now
    bool commandActive = false;                     // the head command is on the wire or being drained
    bool headAnswered = false;                      // its user has had its whole answer
    bool drainRemovesHead = true;                   // false after a command error removed it already
    bool topScheduled = false;
    bool readScheduled = false;
    bool finishScheduled = false;
    bool sending = false;  // libpq holds part of a command the socket did not take yet
    int libpqSocket = -1;  // the descriptor behind our registered duplicate
    istd::list<PSQLPreparedStatement> statements;
    istd::list<DbCommand> queue;
    char* sqlBuffer;
};
