/*
 * Tests the query formatter directive by directive. Print runs QueryPrintV into a buffer one byte
 * larger than the size it passes, with every byte set to '#', so that a write past the limit
 * shows. It also checks that the returned length matches the terminated string. Status makes the
 * same call but keeps only the status, whose complete flag and unknown name some tests check. The
 * server tests send formatted statements over a real connection and compare what comes back.
 */
#include "db/query_print.h"

#include <string>
#include <vector>

#include "db_test_support.h"

namespace {

std::string Print(size_t size, char const* format, ...)
{
    // The byte past `size` is never handed to QueryPrintV, so if it is no longer '#' the formatter
    // wrote past its limit.
    std::vector<char> buffer(size + 1, '#');
    QueryPrintStatus status;
    va_list args;
    va_start(args, format);
    size_t length = QueryPrintV(buffer.data(), size, format, args, status);
    va_end(args);
    EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
    // Each call also checks that the output is terminated inside the buffer and that the returned
    // count leaves the terminator out.
    EXPECT_EQ(length, strlen(buffer.data()));
    return std::string(buffer.data(), length);
}

QueryPrintStatus Status(size_t size, char const* format, ...)
{
    // No guard byte here, since only the status is looked at.
    std::vector<char> buffer(size);
    QueryPrintStatus status;
    va_list args;
    va_start(args, format);
    QueryPrintV(buffer.data(), size, format, args, status);
    va_end(args);
    return status;
}

// Large enough that none of the outputs in the first test are cut.
size_t const big = 1000;

TEST(QueryPrint, EveryDirectiveQuotesOrEscapesItsValue)
{
    int seven = 7;
    long long huge = -9223372036854775807ll;
    bool yes = true;
    unsigned char const bytes[] = {0x00, 0xff};
    // Each Print runs while the table is built. The table shows that %u and %llu print the bits as
    // signed (4294967295u gives -1) and that %b prints any nonzero value as TRUE. Directives with
    // p take a pointer and print NULL for a null one, and %du takes a pointer and a size_t count
    // and writes a quoted '\x' hex literal.
    struct Case {
        std::string actual;
        char const* expected;
    } const cases[] = {
        {Print(big, "%s", "O'Brien"), "'O''Brien'"},
        {Print(big, "%s", (char const*)nullptr), "NULL"},
        {Print(big, "%S", "objects"), "\"objects\""},
        {Print(big, "%S", "it's"), "\"it''s\""},
        {Print(big, "%S", (char const*)nullptr), "NULL"},
        {Print(big, "%n", "O'Brien"), "O''Brien"},
        {Print(big, "%n", (char const*)nullptr), "NULL"},
        {Print(big, "%e", "50%_a'b"), "50\\%\\_a''b"},
        {Print(big, "%e", (char const*)nullptr), "NULL"},
        {Print(big, "%q", "a = 'b'"), "a = 'b'"},
        {Print(big, "%b", 0), "FALSE"},
        {Print(big, "%b", 2), "TRUE"},
        {Print(big, "%pb", (bool*)nullptr), "NULL"},
        {Print(big, "%pb", &yes), "TRUE"},
        {Print(big, "%i", -5), "-5"},
        {Print(big, "%u", 4294967295u), "-1"},
        {Print(big, "%u", 2147483647u), "2147483647"},
        {Print(big, "%lli", huge), "-9223372036854775807"},
        {Print(big, "%llu", 18446744073709551615ull), "-1"},
        {Print(big, "%llu", 9223372036854775807ull), "9223372036854775807"},
        {Print(big, "%pi", (int*)nullptr), "NULL"},
        {Print(big, "%pu", &seven), "7"},
        {Print(big, "%plli", (long long*)nullptr), "NULL"},
        {Print(big, "%pllu", &huge), "-9223372036854775807"},
        {Print(big, "%du", bytes, sizeof(bytes)), "'\\x00ff'"},
        {Print(big, "%du", bytes, size_t(0)), "'\\x'"},
        {Print(big, "100%%"), "100%"},
        {Print(big, "SELECT a FROM t WHERE b=%s AND c=%llu;", "x", 5ull), "SELECT a FROM t WHERE b='x' AND c=5;"},
    };
    for (Case const& test : cases) EXPECT_EQ(test.actual, test.expected);
}

TEST(QueryPrint, OutputIsCutAtTheEndOfTheBuffer)
{
    unsigned char const bytes[] = {1, 2, 3, 4};
    // The size includes the terminator, so 8 keeps "abcdefg". A quoted string is cut wherever the
    // space ends. The bytea literal '\x01020304' is 12 characters, so after "x=" it needs a size
    // of 15, and the trailing ';' needs 16.
    struct Case {
        std::string actual;
        char const* expected;
    } const cases[] = {
        {Print(8, "abcdefghij"), "abcdefg"},
        {Print(6, "%s", "abcdef"), "'abcd"},
        {Print(7, "%s", "a'b'c"), "'a''b'"},
        {Print(1, "abc"), ""},
        // A bytea literal is written whole or not at all; formatting ends there.
        {Print(13, "x=%du;", bytes, sizeof(bytes)), "x="},
        {Print(15, "x=%du;", bytes, sizeof(bytes)), "x='\\x01020304'"},
        {Print(16, "x=%du;", bytes, sizeof(bytes)), "x='\\x01020304';"},
    };
    for (Case const& test : cases) EXPECT_EQ(test.actual, test.expected);
    // Ten characters plus the terminator need 11, so a size of 8 leaves the status incomplete and
    // a size of 11 completes it.
    EXPECT_FALSE(Status(8, "abcdefghij").complete);
    EXPECT_TRUE(Status(11, "abcdefghij").complete);
    // A bytea literal that was left out also marks the status incomplete.
    EXPECT_FALSE(Status(13, "x=%du;", bytes, sizeof(bytes)).complete);
}

TEST(QueryPrint, UnknownDirectivesAreNamedAsTheLogShowsThem)
{
    // The table shows that a p and one l before the failing part stay outside the quotes, while
    // the rest goes inside ("%pllz" gives pl'lz'). A lone '%' at the end gives ''.
    struct Case {
        char const* format;
        char const* unknown;
    } const cases[] = {
        {"%x", "'x'"}, {"%dx", "'dx'"}, {"%lx", "'lx'"}, {"%llx", "'llx'"},
        {"%px", "p'x'"}, {"%plx", "pl'x'"}, {"%pllz", "pl'lz'"}, {"%", "''"},
    };
    for (Case const& test : cases) EXPECT_STREQ(Status(big, test.format).unknown, test.unknown) << test.format;
    // When every directive is known, unknown is left as an empty string.
    EXPECT_STREQ(Status(big, "%s%%", "x").unknown, "");
}

TEST(QueryPrint, SearchLiteralsGetABackslashBeforeTheWildcardsOnly)
{
    char buffer[32];
    // The 9 excludes the terminator. Unlike %e, the quote stays single and only % and _ get a
    // backslash.
    EXPECT_EQ(EscapeSearchLiterals("50%_a'b", buffer, sizeof(buffer)), 9u);
    EXPECT_STREQ(buffer, "50\\%\\_a'b");
}

// The quoting must hold on a real server: what goes in comes back unchanged.
class QueryPrintOnServer : public DatabaseTest {};

// Keeps one joined row per result and shuts the database down once `expected` rows are in; any
// database error fails the test.
class ValueUser : public UDatabase {
public:
    void DatabaseError(IDatabase*, db_error_t error) override { ADD_FAILURE() << DbErrorName(error); }
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override
    {
        values.push_back(Row(dataset));
        // The user owns each data set it receives and deletes it after reading.
        delete dataset;
        if (values.size() == expected) db->Shutdown();
    }
    size_t expected = 0;
    std::vector<std::string> values;
};

TEST_F(QueryPrintOnServer, ValuesComeBackUnchanged)
{
    char const* const texts[] = {"O'Brien", "back\\slash", "''", "'; DROP TABLE x; --", "\"quoted\"", "tab\there",
                                 "€ und ü"};
    unsigned char const bytes[] = {0x00, 0x27, 0x5c, 0xff};
    IDatabase* db = Open(Owner());
    ValueUser user;
    // %s writes its own quotes, while %n goes inside quotes written in the format, so both columns
    // must come back equal to the input, joined by '|'.
    for (char const* text : texts) db->ExecSQL(&user, DP_EXEC_FETCH_ALL, "SELECT %s, '%n'", text, text);
    // The server hex-encodes the bytes, so quote, backslash, zero and 0xff must all arrive intact
    // as 00275cff.
    db->ExecSQL(&user, DP_EXEC_FETCH_ALL, "SELECT encode(%du, 'hex')", bytes, sizeof(bytes));
    // The escaped wildcards match only literally: "50%_x" fits the pattern 50\%\_% but "50ab" does
    // not, giving t|f.
    db->ExecSQL(&user, DP_EXEC_FETCH_ALL, "SELECT %s LIKE '%e%%', %s LIKE '%e%%'", "50%_x", "50%_", "50ab", "50%_");
    // One row per text, plus the bytea row and the LIKE row.
    user.expected = sizeof(texts) / sizeof(texts[0]) + 2;
    RunUntilShutdown(db);

    ASSERT_EQ(user.values.size(), user.expected);
    for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); i++)
        EXPECT_EQ(user.values[i], std::string(texts[i]) + "|" + texts[i]);
    EXPECT_EQ(user.values[user.expected - 2], "00275cff");
    EXPECT_EQ(user.values[user.expected - 1], "t|f");
}

TEST_F(QueryPrintOnServer, TheDatabaseFormatsThroughTheSameDirectives)
{
    IDatabase* db = Create(Owner());
    char buffer[32];
    // 12 is the length of "a='x''',b=-1" without the terminator: "a='x'''" is 7 characters and
    // ",b=-1" is 5.
    EXPECT_EQ(db->QueryPrint(buffer, sizeof(buffer), "a=%s,b=%u", "x'", 4294967295u), 12u);
    EXPECT_STREQ(buffer, "a='x''',b=-1");
    EXPECT_EQ(db->EscapeSearchLiterals("a_b", buffer, sizeof(buffer)), 4u);
    EXPECT_STREQ(buffer, "a\\_b");
    delete db;
}

}  // namespace
