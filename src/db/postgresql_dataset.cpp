/*
 * Wraps one libpq result as a dataset that is read row by row. A whole result advances with Next
 * over its own rows, while a single-row dataset asks its database for the next row through
 * FetchNextRow, and TakeResult swaps in each new result. Values are read as text and converted
 * with the C library, and bytea hex text is decoded into a buffer reused across rows. On
 * destruction the result goes back to the database if one is attached, and is cleared here
 * otherwise.
 */
#include "db/postgresql_dataset.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "runtime/assertion.h"
#include "runtime/debug.h"

PostgreSQLDataSet::PostgreSQLDataSet(PGresult* result, UPostgreSQLDataSet* database, bool singleRow)
    : result(nullptr), database(database), singleRow(singleRow)
{
    // TakeResult clears the previous result first, so result starts null to make that first
    // PQclear a no-op.
    TakeResult(result);
}

PostgreSQLDataSet::~PostgreSQLDataSet()
{
    FreeDataBuffer();
    // An attached database receives the result together with whether the next row was requested
    // before deletion.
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
    // A null or empty result is at its end at once, with no current row.
    eot = rows == 0;
}

void PostgreSQLDataSet::FreeDataBuffer()
{
    free(dataBuffer);
    dataBuffer = nullptr;
    dataCapacity = 0;
}

int PostgreSQLDataSet::GetColumnCount()
{
    return result ? PQnfields(result) : 0;
}

void PostgreSQLDataSet::Next()
{
    ASSERT(!singleRow, "IDataSet::Next() not allowed in single row mode. Use FetchNextRow() instead.");
    // Stays on the last row and sets eot instead of moving past it: with 3 rows, Next from row 2
    // sets eot and row stays 2.
    if (rows == 0 || row + 1 >= rows)
        eot = true;
    else
        row++;
}

void PostgreSQLDataSet::FetchNextRow()
{
    ASSERT(singleRow, "IDataSet::FetchNextRow() called, but IDataSet is not in single row mode. Use Next() instead.");
    if (database) database->RequestNextRow(this);
}

unsigned long long PostgreSQLDataSet::GetAffectedRows()
{
    // PQcmdTuples gives the count as text, empty for commands that report none, which strtoull
    // turns into 0.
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
    // PQgetvalue returns an empty string for NULL, so only an empty value needs the null check to
    // tell NULL from an empty string.
    return !*value && ColumnIsNull(column) ? nullptr : value;
}

int PostgreSQLDataSet::GetIntValue(int column)
{
    // Base 0 also accepts hex with a 0x prefix and octal with a leading 0.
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
    // Accepts "1", or "t" and "true" in any case; any other text is false.
    return !strcmp(value, "1") || !strcasecmp(value, "t") || !strcasecmp(value, "true");
}

size_t PostgreSQLDataSet::GetDataSize(int column)
{
    GetStringValue(column);  // checks the row and column
    size_t length = size_t(PQgetlength(result, int(row), column));
    // Hex bytea text is a two-character prefix followed by two digits per byte: length 10 gives
    // (10-2)/2 = 4 bytes, and a length under 2 gives 0.
    return length < 2 ? 0 : (length - 2) / 2;
}

namespace {

// Hexadecimal digit values by byte; anything else counts as 0, as the server
// sends only digits after the "\\x" of a bytea value.
struct HexTable {
    unsigned char value[256] = {};
    constexpr HexTable()
    {
        for (int c = '0'; c <= '9'; c++) value[c] = (unsigned char)(c - '0');
        for (int c = 'a'; c <= 'f'; c++) value[c] = (unsigned char)(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; c++) value[c] = (unsigned char)(c - 'A' + 10);
    }
};
constexpr HexTable hexTable;

}  // namespace

// Every file chunk passes here: the buffer is kept across rows and only grows.
unsigned char const* PostgreSQLDataSet::GetDataValue(int column)
{
    size_t size = GetDataSize(column);
    // Empty data returns null rather than a buffer.
    if (!size) return nullptr;
    if (size > dataCapacity) {
        // Old contents need not be kept, so the buffer is freed before the larger one is
        // allocated.
        FreeDataBuffer();
        dataBuffer = static_cast<unsigned char*>(malloc(size));
        dataCapacity = size;
    }
    // Skips the prefix, then each byte joins a high and a low digit: "ff" gives 255.
    unsigned char const* hex = reinterpret_cast<unsigned char const*>(GetStringValue(column)) + 2;
    for (size_t i = 0; i < size; i++)
        dataBuffer[i] = (unsigned char)(hexTable.value[hex[2 * i]] << 4 | hexTable.value[hex[2 * i + 1]]);
    return dataBuffer;
}
