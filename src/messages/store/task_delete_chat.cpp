/*
 * Runs one DELETE statement built from the copied owner and partner names.
 */
#include "messages/store/task_delete_chat.h"

TaskDeleteChat::TaskDeleteChat(IDatabase* database, char const* topic, char const* sip)
    : TaskStatement(database), topic(topic ? topic : ""), sip(sip ? sip : "")
{
}

void TaskDeleteChat::Start(UTask* user)
{
    this->user = user;
    // Both SIP names match case-insensitively; the inner id is the tested message's own, so each
    // message needs its own notification of the partner.
    database->ExecSQL(this, 0,
                      "DELETE FROM messages WHERE adds_to IN (SELECT id FROM discussions WHERE type=1 AND "
                      "topic=(SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s))) AND EXISTS (SELECT * FROM "
                      "message_notifications WHERE message = id AND object=(SELECT id FROM objects WHERE "
                      "LOWER(sip)=LOWER(%s)))",
                      topic.c_str(), sip.c_str());
}
