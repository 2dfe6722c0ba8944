#pragma once
// The asynchronous database interface. Requests return at once; each is answered
// later, on the loop thread, by exactly one result callback or by DatabaseError.
// A request made after shutdown began is answered from within the call.

#include <cstdarg>
#include <cstddef>

class IIoMux;
class IInstanceLog;
class IDatabase;
class IDataSet;
class IPreparedStatement;

typedef unsigned db_error_t;
enum : db_error_t {
    DB_OK = 0,                      // no error (shutdown requested by the owner)
    DB_ERR_CONNECT_FAILED = 1,      // the connection could not be established
    DB_ERR_SQL_COMMAND_FAILED = 2,  // one command failed; the connection stays usable
    DB_ERR_SHUTDOWN_STATE = 3,      // a request was made after shutdown had begun
    DB_ERR_SERVER_ERROR = 4,        // the server or the connection failed; the connection shuts down
};
// The identifier's own name, "<unkown error>" outside the table.
char const* DbErrorName(db_error_t error);

// Execution flags of ExecSQL. Without DP_EXEC_FETCH_ALL the result arrives row
// by row (single-row mode). The other bits belong to the connection.
enum : unsigned int { DP_EXEC_FETCH_ALL = 0x00000001 };

// The callback interface of a database user, in life-cycle order. Every user
// implements DatabaseError; a user that issues ExecSQL must handle the result
// (and delete the dataset), or the connection never moves on.
class UDatabase {
public:
    virtual ~UDatabase() {}
    virtual void DatabaseConnectComplete(IDatabase* db) { (void)db; }
    // The last callback of a database; the owner may delete it now.
    virtual void DatabaseShutdown(IDatabase* db, db_error_t reason) { (void)db, (void)reason; }
    // The request failed. DB_ERR_SQL_COMMAND_FAILED: the user's other queued
    // requests were dropped without callbacks, a transaction was rolled back.
    virtual void DatabaseError(IDatabase* db, db_error_t error) = 0;
    // The receiver owns `dataset` and deletes it when done; the connection runs
    // the next command only then. In single-row mode the same dataset comes once
    // per row and once more with Eot(): the receiver either calls FetchNextRow()
    // (keeping it, not touching it until the next call) or deletes it (dropping
    // the rows not yet read).
    virtual void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) { (void)db, (void)dataset; }
    virtual void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) { (void)db, (void)id; }
    virtual void DatabaseBeginTransactionResult(IDatabase* db) { (void)db; }
    virtual void DatabaseEndTransactionResult(IDatabase* db) { (void)db; }
    // The receiver owns `statement`; deleting its last copy deallocates it on the server.
    virtual void DatabasePrepareStatementResult(IDatabase* db, IPreparedStatement* statement)
    {
        (void)db, (void)statement;
    }
};

// One connection. Commands run strictly one at a time in request order; a
// transaction holds the queue for its user until EndTransaction. A null `user`
// in any request means the owner given at creation. SQL is built only from
// templates whose directives quote every value (see query_print.h).
class IDatabase {
public:
    virtual ~IDatabase() {}
    // Answered by DatabaseConnectComplete or, on failure, DatabaseShutdown(DB_ERR_CONNECT_FAILED).
    // Requests may be made before; they wait. `address` is "", a host or socket
    // folder, or host:port.
    virtual void Connect(char const* address, char const* dbname, char const* user, char const* password) = 0;
    virtual bool Connected() = 0;
    // Queued commands still run; then DatabaseShutdown to the owner.
    virtual void Shutdown() = 0;
    // Format a template into `buffer` (NUL-terminated, cut to size - 1); returns the length.
    virtual size_t QueryPrint(char* buffer, size_t size, char const* format, ...) = 0;
    virtual size_t QueryPrintV(char* buffer, size_t size, char const* format, va_list args) = 0;
    // Answered by DatabaseExecSQLResult.
    virtual void ExecSQL(UDatabase* user, unsigned int flags, char const* format, ...) = 0;
    virtual void ExecSQLV(UDatabase* user, unsigned int flags, char const* format, va_list args) = 0;
    // " RETURNING id" is appended; answered by DatabaseInsertSQLResult with the id.
    virtual void InsertSQL(UDatabase* user, char const* format, ...) = 0;
    virtual void InsertSQLV(UDatabase* user, char const* format, va_list args) = 0;
    // Locks the queue for `user`, then BEGIN and the optional lock-table template;
    // answered by DatabaseBeginTransactionResult.
    virtual void BeginTransaction(UDatabase* user, char const* lockTableCmd) = 0;
    // COMMIT or ROLLBACK, then unlocks the queue; answered by DatabaseEndTransactionResult.
    virtual void EndTransaction(UDatabase* user, bool doRollback) = 0;
    // Turns a template into a server-side statement; answered by DatabasePrepareStatementResult.
    virtual void PrepareStatement(UDatabase* user, char const* sqlcmd) = 0;
    // Run a copy of `statement` with its parameters as set now.
    virtual void ExecSQL(UDatabase* user, unsigned int flags, IPreparedStatement* statement) = 0;
    // The statement's text must return the id as its first column.
    virtual void InsertSQL(UDatabase* user, IPreparedStatement* statement) = 0;
    // Backslash before every "%" and "_"; bufferSize must be at least 2 * strlen(value) + 1.
    virtual size_t EscapeSearchLiterals(char const* value, char* buffer, size_t bufferSize) = 0;
    // The last error text the connection recorded, or null.
    virtual char const* GetLastErrorMessage() = 0;
};

// One result. Values are read from the current row as text and converted.
class IDataSet {
public:
    virtual ~IDataSet() {}
    virtual int GetColumnCount() = 0;
    // True when there is no current row.
    virtual bool Eot() = 0;
    // Advance in a fully fetched result.
    virtual void Next() = 0;
    // Single-row mode: the next row arrives by a new DatabaseExecSQLResult.
    virtual void FetchNextRow() = 0;
    virtual bool IsSingleRowMode() = 0;
    virtual unsigned long long GetAffectedRows() = 0;
    virtual char const* GetColumnName(int column) = 0;
    virtual int GetColumnID(char const* name) = 0;
    virtual bool ColumnIsNull(char const* name) = 0;
    virtual bool ColumnIsNull(int column) = 0;

    virtual int GetIntValue(char const* name) = 0;
    virtual unsigned int GetUIntValue(char const* name) = 0;
    virtual long long GetLong64Value(char const* name) = 0;
    virtual unsigned long long GetULong64Value(char const* name) = 0;
    virtual bool GetBoolValue(char const* name) = 0;
    virtual double GetDoubleValue(char const* name) = 0;
    // SQL NULL reads as "".
    virtual char const* GetStringValue(char const* name) = 0;
    // Null for SQL NULL.
    virtual char const* GetStringValueWithNull(char const* name) = 0;
    // Bytes of a bytea value.
    virtual size_t GetDataSize(char const* name) = 0;
    // The decoded bytes, valid until the next GetDataValue, Next, FetchNextRow or deletion.
    virtual unsigned char const* GetDataValue(char const* name) = 0;

    virtual int GetIntValue(int column) = 0;
    virtual unsigned int GetUIntValue(int column) = 0;
    virtual long long GetLong64Value(int column) = 0;
    virtual unsigned long long GetULong64Value(int column) = 0;
    virtual bool GetBoolValue(int column) = 0;
    virtual double GetDoubleValue(int column) = 0;
    virtual char const* GetStringValue(int column) = 0;
    virtual char const* GetStringValueWithNull(int column) = 0;
    virtual size_t GetDataSize(int column) = 0;
    virtual unsigned char const* GetDataValue(int column) = 0;
};

// A server-side statement with one parameter slot per directive of its template.
// A null pointer sets SQL NULL. Setting a value of the wrong type for the slot,
// or an index out of range, is a programming error. Executions already queued
// keep the values they were queued with.
class IPreparedStatement {
public:
    virtual ~IPreparedStatement() {}
    virtual void SetParam(unsigned int index, int value) = 0;
    virtual void SetParam(unsigned int index, unsigned int value) = 0;
    virtual void SetParam(unsigned int index, long long value) = 0;
    virtual void SetParam(unsigned int index, unsigned long long value) = 0;
    virtual void SetParam(unsigned int index, bool value) = 0;
    virtual void SetParam(unsigned int index, double value) = 0;
    virtual void SetParam(unsigned int index, int* value) = 0;
    virtual void SetParam(unsigned int index, unsigned int* value) = 0;
    virtual void SetParam(unsigned int index, long long* value) = 0;
    virtual void SetParam(unsigned int index, unsigned long long* value) = 0;
    virtual void SetParam(unsigned int index, double* value) = 0;
    virtual void SetParam(unsigned int index, bool* value) = 0;
    virtual void SetParam(unsigned int index, char const* value) = 0;
    // For a "%du" slot.
    virtual void SetParam(unsigned int index, unsigned char const* data, size_t len) = 0;
    // The slot then accepts a value of any type but bytes.
    virtual void SetNULLParam(unsigned int index) = 0;
};

class IDatabaseProvider {
public:
    virtual ~IDatabaseProvider() {}
    // `user` owns the new database: it receives the connection and shutdown
    // callbacks and answers the requests made with a null user. `log` outlives it.
    virtual IDatabase* CreateDatabase(IIoMux* iomux, UDatabase* user, IInstanceLog* log) = 0;
};
