// The schema: created on an empty database, upgraded on an old one, and the
// case-insensitive uniqueness of names that the store relies on.

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace {

class SchemaTest : public StoreTest {
protected:
    bool StartWithSchema() const override { return false; }

    // Every column of the public schema: table, column, type, default, nullable.
    Rows Columns()
    {
        return Query("SELECT table_name, column_name, data_type, COALESCE(column_default, ''), is_nullable FROM "
                     "information_schema.columns WHERE table_schema = 'public' ORDER BY table_name, ordinal_position");
    }
    // Every index and constraint with its definition.
    Rows IndexesAndConstraints()
    {
        return Query("SELECT indexname, indexdef FROM pg_indexes WHERE schemaname = 'public' UNION ALL SELECT "
                     "conname, pg_get_constraintdef(oid) FROM pg_constraint WHERE connamespace = 'public'::regnamespace "
                     "ORDER BY 1, 2");
    }
};

char const* const tablesInOrder[] = {
    "objects",      "tags",          "discussions", "messages", "message_notifications", "message_tags",
    "message_read", "message_likes", "filters",     "members",  "files_buffer",          "files_buffer_data",
};

TEST_F(SchemaTest, EmptyDatabaseGetsTheTwelveTablesInOrder)
{
    ASSERT_TRUE(InitSchema());
    // Table oids grow in creation order.
    Rows tables = Query("SELECT relname FROM pg_class WHERE relkind = 'r' AND relnamespace = 'public'::regnamespace "
                        "ORDER BY oid");
    ASSERT_EQ(12u, tables.size());
    for (size_t i = 0; i < tables.size(); i++) EXPECT_EQ(tablesInOrder[i], tables[i][0]);

    Rows columns = Query("SELECT table_name || '.' || string_agg(column_name, ',' ORDER BY ordinal_position) FROM "
                         "information_schema.columns WHERE table_schema = 'public' GROUP BY table_name ORDER BY 1");
    Rows expected = {
        {"discussions.id,topic,type"},
        {"files_buffer.id,key,name,time"},
        {"files_buffer_data.id,file,data"},
        {"filters.id,seq,object,filter,text"},
        {"members.id,grp,object,admin"},
        {"message_likes.message,object,time"},
        {"message_notifications.message,object"},
        {"message_read.message,object,time"},
        {"message_tags.message,tag"},
        {"messages.id,adds_to,replies_to,author,text,time,edited,editor,attached"},
        {"objects.id,guid,sip,dn,grp,updated"},
        {"tags.id,name"},
    };
    EXPECT_EQ(expected, columns);

    EXPECT_EQ("UNIQUE (message, object)",
              Value("SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conname = 'read_unique'"));
    EXPECT_EQ("CREATE UNIQUE INDEX objects_sip_index ON public.objects USING btree (lower((sip)::text))",
              Value("SELECT indexdef FROM pg_indexes WHERE indexname = 'objects_sip_index'"));
    EXPECT_EQ("CREATE UNIQUE INDEX tags_name_index ON public.tags USING btree (lower((name)::text))",
              Value("SELECT indexdef FROM pg_indexes WHERE indexname = 'tags_name_index'"));
    EXPECT_EQ("CREATE INDEX messages_adds_to_time_index ON public.messages USING btree (adds_to, \"time\")",
              Value("SELECT indexdef FROM pg_indexes WHERE indexname = 'messages_adds_to_time_index'"));
    EXPECT_EQ("NO", Value("SELECT is_nullable FROM information_schema.columns WHERE table_name = 'messages' AND "
                          "column_name = 'time'"));
}

TEST_F(SchemaTest, SecondRunChangesNothing)
{
    ASSERT_TRUE(InitSchema());
    Rows columns = Columns();
    Rows indexes = IndexesAndConstraints();
    ASSERT_TRUE(InitSchema());
    EXPECT_EQ(columns, Columns());
    EXPECT_EQ(indexes, IndexesAndConstraints());
}

TEST_F(SchemaTest, OldDatabaseWithoutAttachedGetsItAndNothingElse)
{
    ASSERT_TRUE(InitSchema());
    Rows columns = Columns();
    Rows indexes = IndexesAndConstraints();
    Query("ALTER TABLE messages DROP COLUMN attached");
    ASSERT_TRUE(InitSchema());
    EXPECT_EQ(columns, Columns());
    EXPECT_EQ(indexes, IndexesAndConstraints());
}

TEST_F(SchemaTest, OldDatabaseWithoutIndexesGetsThem)
{
    ASSERT_TRUE(InitSchema());
    Rows indexes = IndexesAndConstraints();
    Query("DROP INDEX messages_adds_to_time_index; DROP INDEX message_likes_message_index");
    ASSERT_TRUE(InitSchema());
    EXPECT_EQ(indexes, IndexesAndConstraints());
}

TEST_F(SchemaTest, FailingTableStopsTheRest)
{
    // A view where a table belongs: its columns cannot be added.
    ASSERT_TRUE(sql_->TryExec("CREATE VIEW discussions AS SELECT 1 AS x"));
    EXPECT_FALSE(InitSchema());
    EXPECT_EQ("2", Value("SELECT COUNT(*) FROM pg_class WHERE relkind = 'r' AND relnamespace = "
                         "'public'::regnamespace AND relname IN ('objects', 'tags')"));
    EXPECT_EQ("0", Value("SELECT COUNT(*) FROM pg_class WHERE relname = 'messages'"));
}

struct UniqueCase {
    char const* table;
    char const* column;
    char const* first;
    char const* second;
    bool accepted;
};

TEST_F(SchemaTest, NamesAreUniqueWhateverTheirCase)
{
    ASSERT_TRUE(InitSchema());
    UniqueCase const cases[] = {
        {"objects", "sip", "Alice@example.com", "alice@EXAMPLE.com", false},
        {"objects", "sip", "bob@example.com", "bob@example.com", false},
        {"objects", "sip", "carol@example.com", "carol2@example.com", true},
        {"tags", "name", "Urgent", "URGENT", false},
        {"tags", "name", "later", "latest", true},
    };
    for (auto const& c : cases) {
        std::string insert = std::string("INSERT INTO ") + c.table + " (" + c.column + ") VALUES ('";
        ASSERT_TRUE(sql_->TryExec(insert + c.first + "')"));
        EXPECT_EQ(c.accepted, sql_->TryExec(insert + c.second + "')"))
            << c.first << " then " << c.second;
    }
}

}  // namespace
