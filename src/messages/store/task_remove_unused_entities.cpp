#include "messages/store/task_remove_unused_entities.h"

void TaskRemoveUnusedEntities::Start(UTask* user)
{
    this->user = user;
    objectsDone = false;
    if (!database || !database->Connected()) return Failed();
    // Every reference is checked, not only those of messages: an object that a
    // membership, a filter, a read mark or a like refers to would otherwise be
    // removed with those rows by cascade, or make the deletion fail.
    database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                      "DELETE FROM objects WHERE dn IS NULL AND grp IS NOT TRUE "
                      "AND NOT EXISTS (SELECT 1 FROM messages WHERE messages.author=objects.id) "
                      "AND NOT EXISTS (SELECT 1 FROM discussions WHERE discussions.topic=objects.id) "
                      "AND NOT EXISTS (SELECT 1 FROM messages WHERE messages.editor=objects.id) "
                      "AND NOT EXISTS (SELECT 1 FROM message_notifications WHERE "
                      "message_notifications.object=objects.id) "
                      "AND NOT EXISTS (SELECT 1 FROM members WHERE members.object=objects.id) "
                      "AND NOT EXISTS (SELECT 1 FROM members WHERE members.grp=objects.id) "
                      "AND NOT EXISTS (SELECT 1 FROM filters WHERE filters.object=objects.id) "
                      "AND NOT EXISTS (SELECT 1 FROM message_read WHERE message_read.object=objects.id) "
                      "AND NOT EXISTS (SELECT 1 FROM message_likes WHERE message_likes.object=objects.id)");
}

void TaskRemoveUnusedEntities::StatementDone(unsigned long long)
{
    if (objectsDone) return Complete();
    objectsDone = true;
    database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                      "DELETE FROM tags WHERE NOT EXISTS (SELECT 1 FROM message_tags WHERE message_tags.tag=tags.id)");
}
