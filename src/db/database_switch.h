#pragma once
// Lets the sub-tasks of one composite task share a connection under one user:
// every request goes to the wrapped database with the switch as user, and each
// answer is routed back to the sub-task that asked. The database answers in
// request order, so the front of the queue is always the requester of the answer
// now arriving. Since all requests reach the database as one user, a transaction
// begun by one sub-task admits the others' commands, and a failed command drops
// all of them at once.

#include <deque>

#include "db/database.h"

class DataSetSwitch;

class DatabaseSwitch : public IDatabase, public UDatabase {
public:
    explicit DatabaseSwitch(IDatabase* database);
    ~DatabaseSwitch() override;
    IDatabase* GetDatabase() const { return database; }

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

    void DatabaseConnectComplete(IDatabase* db) override;
    // Only the front requester hears of an error or shutdown; the rest of the
    // queue is dropped, as the database drops the switch's other commands.
    void DatabaseShutdown(IDatabase* db, db_error_t reason) override;
    void DatabaseError(IDatabase* db, db_error_t error) override;
    // The front requester gets every row through one DataSetSwitch and leaves the
    // queue when it deletes that.
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;
    void DatabaseInsertSQLResult(IDatabase* db, unsigned long long id) override;
    void DatabaseBeginTransactionResult(IDatabase* db) override;
    void DatabaseEndTransactionResult(IDatabase* db) override;
    void DatabasePrepareStatementResult(IDatabase* db, IPreparedStatement* statement) override;

private:
    friend class DataSetSwitch;
    UDatabase* Route(UDatabase* user);
    UDatabase* PopFront();
    void DataSetDeleted();
    void DropDataSet();

    IDatabase* const database;
    std::deque<UDatabase*> users;
    DataSetSwitch* dataset = nullptr;
};

// Hands a dataset of the wrapped database to a requester of the switch.
class DataSetSwitch : public IDataSet {
public:
    DataSetSwitch(IDataSet* dataset, DatabaseSwitch* owner) : dataset(dataset), owner(owner) {}
    // Deletes the wrapped dataset and lets the switch serve its next requester.
    ~DataSetSwitch() override;

    int GetColumnCount() override { return dataset->GetColumnCount(); }
    bool Eot() override { return dataset->Eot(); }
    void Next() override { dataset->Next(); }
    void FetchNextRow() override { dataset->FetchNextRow(); }
    bool IsSingleRowMode() override { return dataset->IsSingleRowMode(); }
    unsigned long long GetAffectedRows() override { return dataset->GetAffectedRows(); }
    char const* GetColumnName(int column) override { return dataset->GetColumnName(column); }
    int GetColumnID(char const* name) override { return dataset->GetColumnID(name); }
    bool ColumnIsNull(char const* name) override { return dataset->ColumnIsNull(name); }
    bool ColumnIsNull(int column) override { return dataset->ColumnIsNull(column); }

    int GetIntValue(char const* name) override { return dataset->GetIntValue(name); }
    unsigned int GetUIntValue(char const* name) override { return dataset->GetUIntValue(name); }
    long long GetLong64Value(char const* name) override { return dataset->GetLong64Value(name); }
    unsigned long long GetULong64Value(char const* name) override { return dataset->GetULong64Value(name); }
    bool GetBoolValue(char const* name) override { return dataset->GetBoolValue(name); }
    double GetDoubleValue(char const* name) override { return dataset->GetDoubleValue(name); }
    char const* GetStringValue(char const* name) override { return dataset->GetStringValue(name); }
    char const* GetStringValueWithNull(char const* name) override { return dataset->GetStringValueWithNull(name); }
    size_t GetDataSize(char const* name) override { return dataset->GetDataSize(name); }
    unsigned char const* GetDataValue(char const* name) override { return dataset->GetDataValue(name); }

    int GetIntValue(int column) override { return dataset->GetIntValue(column); }
    unsigned int GetUIntValue(int column) override { return dataset->GetUIntValue(column); }
    long long GetLong64Value(int column) override { return dataset->GetLong64Value(column); }
    unsigned long long GetULong64Value(int column) override { return dataset->GetULong64Value(column); }
    bool GetBoolValue(int column) override { return dataset->GetBoolValue(column); }
    double GetDoubleValue(int column) override { return dataset->GetDoubleValue(column); }
    char const* GetStringValue(int column) override { return dataset->GetStringValue(column); }
    char const* GetStringValueWithNull(int column) override { return dataset->GetStringValueWithNull(column); }
    size_t GetDataSize(int column) override { return dataset->GetDataSize(column); }
    unsigned char const* GetDataValue(int column) override { return dataset->GetDataValue(column); }

private:
    friend class DatabaseSwitch;
    IDataSet* const dataset;
    DatabaseSwitch* owner;  // null once the switch let go of its requester
};
