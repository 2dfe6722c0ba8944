#include "db/postgresql_dataset.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "runtime/assertion.h"
#include "runtime/debug.h"

PostgreSQLDataSet::PostgreSQLDataSet(PGresult* result, UPostgreSQLDataSet* database, bool singleRow)
    : result(nullptr), database(database), singleRow(singleRow)
{
    TakeResult(result);
}

PostgreSQLDataSet::~PostgreSQLDataSet()
{
    FreeDataBuffer();
    if (database)
        database->DatasetDeleted(result, requestNextOnDelete);
    else
        PQclear(result);
}

void PostgreSQLDataSet::TakeResult(PGresult* next)
{
    PQclear(result);
    result = next;
    rows = result ? unsigned(PQntuples(result)) : 0;
    row = 0;
    eot = rows == 0;
}

void PostgreSQLDataSet::FreeDataBuffer()
{
    free(dataBuffer);
    dataBuffer = nullptr;
}

int PostgreSQLDataSet::GetColumnCount()
{
    return result ? PQnfields(result) : 0;
}

void PostgreSQLDataSet::Next()
{
    ASSERT(!singleRow, "IDataSet::Next() not allowed in single row mode. Use FetchNextRow() instead.");
    FreeDataBuffer();
    if (rows == 0 || row + 1 >= rows)
        eot = true;
    else
        row++;
}

void PostgreSQLDataSet::FetchNextRow()
{
    ASSERT(singleRow, "IDataSet::FetchNextRow() called, but IDataSet is not in single row mode. Use Next() instead.");
    FreeDataBuffer();
    if (database) database->RequestNextRow(this);
}

unsigned long long PostgreSQLDataSet::GetAffectedRows()
{
    return result ? strtoull(PQcmdTuples(result), nullptr, 10) : 0;
}

char const* PostgreSQLDataSet::GetColumnName(int column)
{
    return result ? PQfname(result, column) : nullptr;
}

int PostgreSQLDataSet::GetColumnID(char const* name)
{
    return result ? PQfnumber(result, name) : -1;
}

bool PostgreSQLDataSet::ColumnIsNull(int column)
{
    return !result || PQgetisnull(result, int(row), column);
}

char const* PostgreSQLDataSet::GetStringValue(int column)
{
    char const* value = result ? PQgetvalue(result, int(row), column) : nullptr;
    if (!value) {
        debug->printf("CRITICAL ERROR: PQgetvalue() returned NULL.");
        FATAL("PostgreSQLDataSet::GetStringValue no such row or column");
    }
    return value;
}

char const* PostgreSQLDataSet::GetStringValueWithNull(int column)
{
    char const* value = GetStringValue(column);
    return !*value && ColumnIsNull(column) ? nullptr : value;
}

int PostgreSQLDataSet::GetIntValue(int column)
{
    return int(strtol(GetStringValue(column), nullptr, 0));
}

unsigned int PostgreSQLDataSet::GetUIntValue(int column)
{
    return unsigned(strtoul(GetStringValue(column), nullptr, 0));
}

long long PostgreSQLDataSet::GetLong64Value(int column)
{
    return strtoll(GetStringValue(column), nullptr, 0);
}

unsigned long long PostgreSQLDataSet::GetULong64Value(int column)
{
    return strtoull(GetStringValue(column), nullptr, 0);
}

double PostgreSQLDataSet::GetDoubleValue(int column)
{
    return strtod(GetStringValue(column), nullptr);
}

bool PostgreSQLDataSet::GetBoolValue(int column)
{
    char const* value = GetStringValue(column);
    return !strcmp(value, "1") || !strcasecmp(value, "t") || !strcasecmp(value, "true");
}

size_t PostgreSQLDataSet::GetDataSize(int column)
{
    size_t length = strlen(GetStringValue(column));
    return length < 2 ? 0 : (length - 2) / 2;
}

namespace {

unsigned HexDigit(char c)
{
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    return 0;
}

}  // namespace

unsigned char const* PostgreSQLDataSet::GetDataValue(int column)
{
    FreeDataBuffer();
    size_t size = GetDataSize(column);
    if (!size) return nullptr;
    char const* hex = GetStringValue(column) + 2;
    dataBuffer = static_cast<unsigned char*>(malloc(size));
    for (size_t i = 0; i < size; i++)
        dataBuffer[i] = (unsigned char)(HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]));
    return dataBuffer;
}
