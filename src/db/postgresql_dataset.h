#pragma once
// A result of the PostgreSQL connection: a whole result, or in single-row mode
// one object that takes each row in turn.

#include <libpq-fe.h>

#include "db/database.h"

class PostgreSQLDataSet;

// Implemented by the connection.
class UPostgreSQLDataSet {
public:
    virtual ~UPostgreSQLDataSet() {}
    // The user asked for the next row (FetchNextRow).
    virtual void RequestNextRow(PostgreSQLDataSet* dataset) = 0;
    // The dataset is gone; with `requestNext` the command is finished and the
    // rest of its results are dropped.
    virtual void DatasetDeleted(PGresult* result, bool requestNext) = 0;
};

class PostgreSQLDataSet : public IDataSet {
public:
    // Takes over `result` (may be null).
    PostgreSQLDataSet(PGresult* result, UPostgreSQLDataSet* database, bool singleRow);
    ~PostgreSQLDataSet() override;

    // Single-row mode: the next row (or the final, row-less result, or null).
    void TakeResult(PGresult* result);
    // The connection no longer waits for this dataset (it failed or is gone).
    void Detach() { database = nullptr; }
    void SetRequestNextOnDelete(bool request) { requestNextOnDelete = request; }

    int GetColumnCount() override;
    bool Eot() override { return eot; }
    void Next() override;
    void FetchNextRow() override;
    bool IsSingleRowMode() override { return singleRow; }
    unsigned long long GetAffectedRows() override;
    char const* GetColumnName(int column) override;
    int GetColumnID(char const* name) override;
    bool ColumnIsNull(char const* name) override { return ColumnIsNull(GetColumnID(name)); }
    bool ColumnIsNull(int column) override;

    int GetIntValue(char const* name) override { return GetIntValue(GetColumnID(name)); }
    unsigned int GetUIntValue(char const* name) override { return GetUIntValue(GetColumnID(name)); }
    long long GetLong64Value(char const* name) override { return GetLong64Value(GetColumnID(name)); }
    unsigned long long GetULong64Value(char const* name) override { return GetULong64Value(GetColumnID(name)); }
    bool GetBoolValue(char const* name) override { return GetBoolValue(GetColumnID(name)); }
    double GetDoubleValue(char const* name) override { return GetDoubleValue(GetColumnID(name)); }
    char const* GetStringValue(char const* name) override { return GetStringValue(GetColumnID(name)); }
    char const* GetStringValueWithNull(char const* name) override { return GetStringValueWithNull(GetColumnID(name)); }
    size_t GetDataSize(char const* name) override { return GetDataSize(GetColumnID(name)); }
    unsigned char const* GetDataValue(char const* name) override { return GetDataValue(GetColumnID(name)); }

    int GetIntValue(int column) override;
    unsigned int GetUIntValue(int column) override;
    long long GetLong64Value(int column) override;
    unsigned long long GetULong64Value(int column) override;
    bool GetBoolValue(int column) override;
    double GetDoubleValue(int column) override;
    char const* GetStringValue(int column) override;
    char const* GetStringValueWithNull(int column) override;
    size_t GetDataSize(int column) override;
    unsigned char const* GetDataValue(int column) override;

private:
    void FreeDataBuffer();

    PGresult* result;
    UPostgreSQLDataSet* database;
    unsigned rows = 0;
    unsigned row = 0;
    bool eot = true;
    bool const singleRow;
    bool requestNextOnDelete = true;
    unsigned char* dataBuffer = nullptr;  // the decoded bytea of GetDataValue
    size_t dataCapacity = 0;
};
