/*
 * Lets several users share one IDatabase. It forwards each request with itself as the user and
 * keeps the real requesters in a first-in, first-out queue. The connection answers commands one at
 * a time in request order, so each answer goes to the user at the front, who is then popped. An
 * ExecSQL requester stays at the front until its DataSetSwitch is deleted. Errors and shutdown
 * empty the queue and detach any open dataset.
 */
#include "db/database_switch.h"

DatabaseSwitch::DatabaseSwitch(IDatabase* database) : database(database) {}

DatabaseSwitch::~DatabaseSwitch()
{
    // Detaches an open wrapper, so deleting it later does not call into a destroyed switch.
    DropDataSet();
}

// A null user is the wrapped database's own owner, so such a request passes
// straight through and never enters the queue.
UDatabase* DatabaseSwitch::Route(UDatabase* user)
{
    if (!user) return nullptr;
    users.push_back(user);
    return this;
}

UDatabase* DatabaseSwitch::PopFront()
{
    // Null when nothing is queued; the callers then drop the answer.
    if (users.empty()) return nullptr;
    UDatabase* user = users.front();
    users.pop_front();
    return user;
}

void DatabaseSwitch::Connect(char const* address, char const* dbname, char const* user, char const* password)
{
    database->Connect(address, dbname, user, password);
}

bool DatabaseSwitch::Connected()
{
    return database->Connected();
}

void DatabaseSwitch::Shutdown()
{
    database->Shutdown();
}

size_t DatabaseSwitch::QueryPrint(char* buffer, size_t size, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t length = database->QueryPrintV(buffer, size, format, args);
    va_end(args);
    return length;
}

size_t DatabaseSwitch::QueryPrintV(char* buffer, size_t size, char const* format, va_list args)
{
    return database->QueryPrintV(buffer, size, format, args);
}

void DatabaseSwitch::ExecSQL(UDatabase* user, unsigned int flags, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    ExecSQLV(user, flags, format, args);
    va_end(args);
}

void DatabaseSwitch::ExecSQLV(UDatabase* user, unsigned int flags, char const* format, va_list args)
{
    database->ExecSQLV(Route(user), flags, format, args);
}

void DatabaseSwitch::InsertSQL(UDatabase* user, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    InsertSQLV(user, format, args);
    va_end(args);
}

void DatabaseSwitch::InsertSQLV(UDatabase* user, char const* format, va_list args)
{
    database->InsertSQLV(Route(user), format, args);
}

void DatabaseSwitch::BeginTransaction(UDatabase* user, char const* lockTableCmd)
{
    database->BeginTransaction(Route(user), lockTableCmd);
}

void DatabaseSwitch::EndTransaction(UDatabase* user, bool doRollback)
{
    database->EndTransaction(Route(user), doRollback);
}

void DatabaseSwitch::PrepareStatement(UDatabase* user, char const* sqlcmd)
{
    database->PrepareStatement(Route(user), sqlcmd);
}

void DatabaseSwitch::ExecSQL(UDatabase* user, unsigned int flags, IPreparedStatement* statement)
{
    database->ExecSQL(Route(user), flags, statement);
}

void DatabaseSwitch::InsertSQL(UDatabase* user, IPreparedStatement* statement)
{
    database->InsertSQL(Route(user), statement);
}

size_t DatabaseSwitch::EscapeSearchLiterals(char const* value, char* buffer, size_t bufferSize)
{
    return database->EscapeSearchLiterals(value, buffer, bufferSize);
}

char const* DatabaseSwitch::GetLastErrorMessage()
{
    return database->GetLastErrorMessage();
}

void DatabaseSwitch::DatabaseConnectComplete(IDatabase* db)
{
    (void)db;
    if (UDatabase* user = PopFront()) user->DatabaseConnectComplete(this);
}

void DatabaseSwitch::DatabaseShutdown(IDatabase* db, db_error_t reason)
{
    (void)db;
    // Only the front requester is told of the shutdown; the users queued behind it get no
    // callback.
    UDatabase* user = PopFront();
    users.clear();
    DropDataSet();
    if (user) user->DatabaseShutdown(this, reason);
}

void DatabaseSwitch::DatabaseError(IDatabase* db, db_error_t error)
{
    (void)db;
    UDatabase* user = PopFront();
    // Every forwarded request names this switch as its user. When the connection drops that user's
    // queued requests after a failed command, it drops all of them, and clearing keeps the queue
    // in step.
    users.clear();
    DropDataSet();
    if (user) user->DatabaseError(this, error);
}

void DatabaseSwitch::DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset)
{
    (void)db;
    // No requester is left to receive the result, and the receiver owns the dataset, so it is
    // deleted here.
    if (users.empty()) {
        delete dataset;
        return;
    }
    // In single-row mode each row arrives by a new call with the same dataset. One wrapper is made
    // on the first call and reused, and the requester stays queued.
    if (!this->dataset) this->dataset = new DataSetSwitch(dataset, this);
    users.front()->DatabaseExecSQLResult(this, this->dataset);
}

void DatabaseSwitch::DatabaseInsertSQLResult(IDatabase* db, unsigned long long id)
{
    (void)db;
    if (UDatabase* user = PopFront()) user->DatabaseInsertSQLResult(this, id);
}

void DatabaseSwitch::DatabaseBeginTransactionResult(IDatabase* db)
{
    (void)db;
    if (UDatabase* user = PopFront()) user->DatabaseBeginTransactionResult(this);
}

void DatabaseSwitch::DatabaseEndTransactionResult(IDatabase* db)
{
    (void)db;
    if (UDatabase* user = PopFront()) user->DatabaseEndTransactionResult(this);
}

void DatabaseSwitch::DatabasePrepareStatementResult(IDatabase* db, IPreparedStatement* statement)
{
    (void)db;
    UDatabase* user = PopFront();
    // Without a requester the statement is deleted, which deallocates it on the server.
    if (user)
        user->DatabasePrepareStatementResult(this, statement);
    else
        delete statement;
}

void DatabaseSwitch::DataSetDeleted()
{
    dataset = nullptr;
    // The ExecSQL requester leaves the queue only now, as the connection moves on to its next
    // command.
    PopFront();
}

// The open dataset's requester is gone from the queue: deleting the dataset
// later must not take the next requester with it.
void DatabaseSwitch::DropDataSet()
{
    if (!dataset) return;
    dataset->owner = nullptr;
    dataset = nullptr;
}

DataSetSwitch::~DataSetSwitch()
{
    // owner is null after DropDataSet, so a detached wrapper deletes only the wrapped dataset.
    delete dataset;
    if (owner) owner->DataSetDeleted();
}
