#include "messages/store/schema.h"

#include "runtime/assertion.h"

namespace {

char const* const serialKey = "BIGSERIAL PRIMARY KEY NOT NULL";
char const* const nowMs = "BIGINT DEFAULT EXTRACT(EPOCH FROM CURRENT_TIMESTAMP) * 1000 NOT NULL";

}  // namespace

// Besides the indexes that the unique columns and constraints bring, every
// column that a statement of the store searches by, joins on, or that a
// cascading delete or a reference check looks up, has an index: without them
// a list read runs its correlated sub-selects over whole tables.
TaskDatabaseInit::TaskDatabaseInit(IDatabase* database)
{
    TaskPostgreSQLInitTable& objects = Table(database, "objects");
    objects.AddColumn("id", serialKey);
    objects.AddColumn("guid", "UUID UNIQUE");
    objects.AddColumn("sip", "VARCHAR(256) UNIQUE NOT NULL");
    objects.AddColumn("dn", "VARCHAR(256)");
    objects.AddColumn("grp", "BOOLEAN");
    objects.AddColumn("updated", nowMs);
    objects.AddIndex("objects_sip_index", "LOWER(sip)", true);

    TaskPostgreSQLInitTable& tags = Table(database, "tags");
    tags.AddColumn("id", serialKey);
    tags.AddColumn("name", "VARCHAR(256) UNIQUE NOT NULL");
    tags.AddIndex("tags_name_index", "LOWER(name)", true);

    TaskPostgreSQLInitTable& discussions = Table(database, "discussions");
    discussions.AddColumn("id", serialKey);
    discussions.AddColumn("topic", "BIGINT REFERENCES objects(id) NOT NULL");
    discussions.AddColumn("type", "INTEGER DEFAULT NULL");
    discussions.AddIndex("discussions_topic_index", "topic", false);

    TaskPostgreSQLInitTable& messages = Table(database, "messages");
    messages.AddColumn("id", serialKey);
    messages.AddColumn("adds_to", "BIGINT REFERENCES discussions(id) ON DELETE CASCADE");
    messages.AddColumn("replies_to", "BIGINT REFERENCES messages(id) ON DELETE CASCADE");
    messages.AddColumn("author", "BIGINT REFERENCES objects(id) NOT NULL");
    messages.AddColumn("text", "TEXT");
    messages.AddColumn("time", nowMs);
    messages.AddColumn("edited", "BIGINT DEFAULT NULL");
    messages.AddColumn("editor", "BIGINT REFERENCES objects(id) DEFAULT NULL");
    messages.AddColumn("attached", "VARCHAR");
    // A discussion's messages by time: its replies, its size, its latest activity.
    messages.AddIndex("messages_adds_to_time_index", "adds_to, time", false);
    // A discussion's first message, without reading its replies.
    messages.AddIndex("messages_adds_to_replies_to_index", "adds_to, replies_to", false);
    // Lists across discussions, newest first, stop after a page.
    messages.AddIndex("messages_time_index", "time", false);
    messages.AddIndex("messages_replies_to_index", "replies_to", false);
    messages.AddIndex("messages_author_index", "author", false);
    messages.AddIndex("messages_editor_index", "editor", false);

    TaskPostgreSQLInitTable& notifications = Table(database, "message_notifications");
    notifications.AddColumn("message", "BIGINT REFERENCES messages(id) ON DELETE CASCADE NOT NULL");
    notifications.AddColumn("object", "BIGINT REFERENCES objects(id) ON DELETE CASCADE NOT NULL");
    notifications.AddIndex("message_notifications_message_index", "message", false);
    notifications.AddIndex("message_notifications_object_index", "object", false);

    TaskPostgreSQLInitTable& messageTags = Table(database, "message_tags");
    messageTags.AddColumn("message", "BIGINT REFERENCES messages(id) ON DELETE CASCADE NOT NULL");
    messageTags.AddColumn("tag", "BIGINT REFERENCES tags(id) NOT NULL");
    messageTags.AddIndex("message_tags_message_index", "message", false);
    messageTags.AddIndex("message_tags_tag_index", "tag", false);

    // "read_unique" indexes (message, object) already.
    TaskPostgreSQLInitTable& read = Table(database, "message_read");
    read.AddColumn("message", "BIGINT REFERENCES messages(id) ON DELETE CASCADE NOT NULL");
    read.AddColumn("object", "BIGINT REFERENCES objects(id) ON DELETE CASCADE NOT NULL");
    read.AddColumn("time", nowMs);
    read.AddConstraint("read_unique", "UNIQUE (message, object)");
    read.AddIndex("message_read_object_index", "object", false);

    TaskPostgreSQLInitTable& likes = Table(database, "message_likes");
    likes.AddColumn("message", "BIGINT REFERENCES messages(id) ON DELETE CASCADE NOT NULL");
    likes.AddColumn("object", "BIGINT REFERENCES objects(id) ON DELETE CASCADE NOT NULL");
    likes.AddColumn("time", nowMs);
    likes.AddIndex("message_likes_message_index", "message", false);
    likes.AddIndex("message_likes_object_index", "object", false);

    TaskPostgreSQLInitTable& filters = Table(database, "filters");
    filters.AddColumn("id", serialKey);
    filters.AddColumn("seq", "BIGSERIAL NOT NULL");
    filters.AddColumn("object", "BIGINT REFERENCES objects(id) NOT NULL");
    filters.AddColumn("filter", "VARCHAR");
    filters.AddColumn("text", "VARCHAR");
    filters.AddIndex("filters_object_index", "object", false);

    TaskPostgreSQLInitTable& members = Table(database, "members");
    members.AddColumn("id", serialKey);
    members.AddColumn("grp", "BIGINT REFERENCES objects(id) ON DELETE CASCADE NOT NULL");
    members.AddColumn("object", "BIGINT REFERENCES objects(id) ON DELETE CASCADE NOT NULL");
    members.AddColumn("admin", "BOOLEAN");
    members.AddIndex("members_grp_index", "grp", false);
    members.AddIndex("members_object_index", "object", false);

    TaskPostgreSQLInitTable& buffer = Table(database, "files_buffer");
    buffer.AddColumn("id", serialKey);
    buffer.AddColumn("key", "VARCHAR(16)");
    buffer.AddColumn("name", "VARCHAR(256)");
    buffer.AddColumn("time", nowMs);

    TaskPostgreSQLInitTable& bufferData = Table(database, "files_buffer_data");
    bufferData.AddColumn("id", serialKey);
    bufferData.AddColumn("file", "BIGINT REFERENCES files_buffer(id) ON DELETE CASCADE");
    bufferData.AddColumn("data", "BYTEA");
    // A buffer's chunks in order.
    bufferData.AddIndex("files_buffer_data_file_index", "file, id", false);
}

TaskPostgreSQLInitTable& TaskDatabaseInit::Table(IDatabase* database, char const* name)
{
    tables.emplace_back(new TaskPostgreSQLInitTable(database, name));
    return *tables.back();
}

void TaskDatabaseInit::Start(UTask* user)
{
    this->user = user;
    tables.front()->Start(this);
}

void TaskDatabaseInit::TaskComplete(ITask* task)
{
    for (size_t i = 0; i < tables.size(); i++) {
        if (tables[i].get() != task) continue;
        if (i + 1 < tables.size()) return tables[i + 1]->Start(this);
        return Complete();
    }
    FATAL("TaskDatabaseInit::TaskComplete");
}

void TaskDatabaseInit::TaskFailed(ITask*)
{
    Failed();
}
