/*
 * Tests prepared statements at two levels. ConvertTemplate turns a printf-like template into
 * numbered $n placeholders and a parameter type per placeholder. PSQLPreparedStatement turns set
 * values into the value, length and format arrays that Bind makes available for libpq, and a copy
 * made from a statement keeps the values it had at the time. Against a live server, statements
 * prepared through IDatabase are filled with each parameter type, executed while queued with
 * differing values, and dropped on the server when the last copy goes away.
 */
#include "db/prepared_statement.h"

#include <string>
#include <vector>

#include "db_test_support.h"

namespace {

typedef PSQLStatementParam Param;
using Trace = std::vector<std::string>;

// Leading spaces and a trailing ";" are dropped, "%%" becomes "%", and each other directive
// becomes the next $n.
TEST(ConvertTemplate, DirectivesBecomeNumberedSlotsOfTheirType)
{
    struct Case {
        char const* sqlcmd;
        char const* text;
        std::vector<Param::Type> types;
    } const cases[] = {
        {"SELECT a FROM t WHERE b=%s AND c=%llu;", "SELECT a FROM t WHERE b=$1 AND c=$2", {Param::Text, Param::Int64}},
        {"  SELECT 100%% FROM t", "SELECT 100% FROM t", {}},
        // A quote only decides where ";" counts; "%" inside a literal is still a directive.
        {"SELECT ';', '%s' || %u", "SELECT ';', '$1' || $2", {Param::Text, Param::Int32}},
        {"%i%pi%pu%lli%plli%pllu%S%n%b%pb%ps%du",
         "$1$2$3$4$5$6$7$8$9$10$11$12",
         {Param::Int32, Param::Int32, Param::Int32, Param::Int64, Param::Int64, Param::Int64, Param::Text, Param::Text,
          Param::Text, Param::Text, Param::Text, Param::Bytea}},
    };
    for (Case const& test : cases) {
        // A directive takes at least two characters, so a template of this size holds at most half
        // as many slots.
        char text[PREPARED_TEMPLATE_SIZE];
        Param::Type types[PREPARED_TEMPLATE_SIZE / 2];
        unsigned count = ConvertTemplate(test.sqlcmd, text, types);
        EXPECT_STREQ(text, test.text);
        EXPECT_EQ(std::vector<Param::Type>(types, types + count), test.types) << test.sqlcmd;
    }
}

TEST(PreparedStatement, ParametersAreHandedToLibpqInTheirWireForm)
{
    Param::Type const types[] = {Param::Int32, Param::Int64, Param::Text, Param::Bytea, Param::Text};
    // The number given to the constructor becomes part of the statement's name, here "_STMT-3".
    PSQLPreparedStatement statement(3, types, 5);
    unsigned char const bytes[] = {0x01, 0xab};
    statement.SetParam(0, -2);
    statement.SetParam(1, 0x0102030405060708ull);
    statement.SetParam(2, true);
    statement.SetParam(3, bytes, sizeof(bytes));
    statement.SetParam(4, (char const*)nullptr);
    statement.Bind();

    EXPECT_STREQ(statement.GetName(), "_STMT-3");
    // Integers go in binary, big-endian form: -2 as four bytes is ff ff ff fe.
    EXPECT_EQ(std::string(statement.GetValues()[0], 4), std::string("\xff\xff\xff\xfe", 4));
    EXPECT_EQ(std::string(statement.GetValues()[1], 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    // A bool set on a text slot is sent as the text "TRUE".
    EXPECT_STREQ(statement.GetValues()[2], "TRUE");
    // Bytes go in the server's hex text form: a backslash, "x", then two hex digits per byte.
    EXPECT_STREQ(statement.GetValues()[3], "\\x01ab");
    EXPECT_EQ(statement.GetValues()[4], nullptr);
    EXPECT_EQ(std::vector<int>(statement.GetLengths(), statement.GetLengths() + 5), (std::vector<int>{4, 8, 5, 6, 0}));
    // The two integer slots are marked binary (1) and the text and bytea slots text (0). The null
    // slot's entry is expected to be 1.
    EXPECT_EQ(std::vector<int>(statement.GetFormats(), statement.GetFormats() + 5), (std::vector<int>{1, 1, 0, 0, 1}));
}

TEST(PreparedStatement, ACopyKeepsTheValuesItWasMadeWith)
{
    Param::Type const types[] = {Param::Text};
    PSQLPreparedStatement statement(0, types, 1);
    statement.SetParam(0, "first");
    // The copy takes the value held now. The later change to statement does not reach it.
    PSQLPreparedStatement copy(statement, nullptr);
    statement.SetParam(0, "second");
    copy.Bind();
    statement.Bind();
    EXPECT_STREQ(copy.GetValues()[0], "first");
    EXPECT_STREQ(statement.GetValues()[0], "second");
}

class PreparedStatementOnServer : public DatabaseTest {};

TEST_F(PreparedStatementOnServer, EveryParameterTypeReachesTheServer)
{
    Direct(server, scratch->name)
        .Query("CREATE TABLE t (id BIGSERIAL, i INTEGER, u INTEGER, l BIGINT, ul BIGINT, b BOOLEAN, d FLOAT8, "
               "s TEXT, bytes BYTEA, pi INTEGER, pl BIGINT, pb BOOLEAN)");
    RecordingUser a(trace, "a");
    IDatabase* db = Open(Owner());
    // Eleven directives of different types. %du is the bytea slot, and the %p forms take pointers.
    db->PrepareStatement(&a, "INSERT INTO t (i, u, l, ul, b, d, s, bytes, pi, pl, pb) "
                             "VALUES (%i, %u, %lli, %llu, %b, %s, %s, %du, %pi, %plli, %pb) RETURNING id;");
    unsigned char const bytes[] = {0x00, 0x27, 0xff};
    a.after = [&](std::string const& event) {
        if (event == "prepared") {
            IPreparedStatement* s = a.statements[0].get();
            int pi = 7;
            long long pl = -8;
            bool pb = false;
            s->SetParam(0, -1);
            // Sent into an INTEGER column, 4000000000 comes back as 4000000000 - 4294967296 =
            // -294967296.
            s->SetParam(1, 4000000000u);
            s->SetParam(2, -9000000000ll);
            s->SetParam(3, 9000000000ull);
            s->SetParam(4, true);
            // Setting a slot to NULL and then to a value leaves the value, as the stored 2.5
            // shows.
            s->SetNULLParam(5);
            s->SetParam(5, 2.5);
            s->SetParam(6, "it's");
            s->SetParam(7, bytes, sizeof(bytes));
            s->SetParam(8, &pi);
            s->SetParam(9, &pl);
            s->SetParam(10, &pb);
            // This execution keeps the values set so far, even though the slots are changed before
            // it runs.
            db->InsertSQL(&a, s);
            // The same statement again with NULLs everywhere.
            s->SetParam(0, (int*)nullptr);
            s->SetParam(1, (unsigned int*)nullptr);
            s->SetParam(2, (long long*)nullptr);
            s->SetParam(3, (unsigned long long*)nullptr);
            s->SetParam(4, (bool*)nullptr);
            s->SetParam(5, (double*)nullptr);
            s->SetParam(6, (char const*)nullptr);
            s->SetParam(7, nullptr, 0);
            s->SetParam(8, (int*)nullptr);
            s->SetParam(9, (long long*)nullptr);
            s->SetParam(10, (bool*)nullptr);
            db->InsertSQL(&a, s);
            db->ExecSQL(&a, DP_EXEC_FETCH_ALL,
                        "SELECT id, i, u, l, ul, b, d, s, encode(bytes, 'hex'), pi, pl, pb FROM t ORDER BY id");
        }
        // The SELECT of both rows is the only "rows:" event, so it ends the run.
        if (event.compare(0, 5, "rows:") == 0) db->Shutdown();
    };
    RunUntilShutdown(db);

    EXPECT_EQ(trace, (Trace{"owner:connected", "a:prepared", "a:insert", "a:insert",
                            "a:rows:1|-1|-294967296|-9000000000|9000000000|t|2.5|it's|0027ff|7|-8|f;"
                            "2|~|~|~|~|~|~|~|~|~|~|~",
                            "owner:shutdown:DB_OK"}));
    EXPECT_EQ(a.ids, (std::vector<unsigned long long>{1, 2}));
}

TEST_F(PreparedStatementOnServer, QueuedExecutionsKeepTheirValuesAndStreamRows)
{
    RecordingUser a(trace, "a");
    IDatabase* db = Open(Owner());
    db->PrepareStatement(&a, "SELECT g || %s FROM generate_series(1, %u) g");
    a.after = [&](std::string const& event) {
        if (event == "prepared") {
            IPreparedStatement* s = a.statements[0].get();
            s->SetParam(0, "a");
            s->SetParam(1, 2u);
            // Queued with flags 0, this run streams its rows one at a time. The second run, queued
            // with other values before the first ran, returns its row as a whole.
            db->ExecSQL(&a, 0, s);
            s->SetParam(0, "b");
            s->SetParam(1, 1u);
            db->ExecSQL(&a, DP_EXEC_FETCH_ALL, s);
        }
        if (event == "rows:1b") db->Shutdown();
    };
    RunUntilShutdown(db);

    EXPECT_EQ(trace, (Trace{"owner:connected", "a:prepared", "a:row:1a", "a:row:2a", "a:eot", "a:rows:1b",
                            "owner:shutdown:DB_OK"}));
}

TEST_F(PreparedStatementOnServer, TheLastCopyDeallocatesTheStatement)
{
    RecordingUser a(trace, "a");
    IDatabase* db = Open(Owner());
    db->PrepareStatement(&a, "SELECT %s");
    db->PrepareStatement(&a, "SELECT %u");
    // Lists the names of the statements prepared in this session, joined with commas.
    char const* count = "SELECT string_agg(name, ',' ORDER BY name) FROM pg_prepared_statements";
    a.after = [&](std::string const& event) {
        // Waits until both statements are prepared before listing them.
        if (event == "prepared" && a.statements.size() == 2) {
            db->ExecSQL(&a, DP_EXEC_FETCH_ALL, count);
            // An execution still queued keeps the statement alive.
            a.statements[0]->SetParam(0, "x");
            db->ExecSQL(&a, DP_EXEC_FETCH_ALL, a.statements[0].get());
            // Dropping both handles leaves _STMT-1 with no copy, but the queued execution still
            // holds one of _STMT-0.
            a.statements[0].reset();
            a.statements[1].reset();
            db->ExecSQL(&a, DP_EXEC_FETCH_ALL, count);
        }
        // The execution's copy was the last one of _STMT-0.
        if (event == "rows:_STMT-0") db->ExecSQL(&a, DP_EXEC_FETCH_ALL, count);
        // string_agg over no rows gives NULL, shown as "~": both statements have been deallocated.
        if (event == "rows:~") db->Shutdown();
    };
    RunUntilShutdown(db);

    EXPECT_EQ(trace, (Trace{"owner:connected", "a:prepared", "a:prepared", "a:rows:_STMT-0,_STMT-1", "a:rows:x",
                            "a:rows:_STMT-0", "a:rows:~", "owner:shutdown:DB_OK"}));
}

}  // namespace
