/*
 * Lists an inbox owner's chat partners: Start picks one of two grouped queries, TaskReadRows
 * streams their rows, and Get reads the current one. Both queries take the messages of the owner's
 * type-1 discussions and group them by the notified object, so each partner is one row with its
 * latest message time and a count. The unread form also drops messages the owner wrote and
 * messages that already carry the owner's read mark.
 */
#include "messages/store/task_read_chats.h"

TaskReadChats::TaskReadChats(IDatabase* database, char const* topic, bool unread)
    : TaskReadRows(database), topic(topic ? topic : ""), unread(unread)
{
}

void TaskReadChats::Start(UTask* user)
{
    this->user = user;
    // One copy of the owner's name fills every %s: three in the unread query and one in the other.
    char const* t = topic.c_str();
    if (unread) {
        database->ExecSQL(this, 0,
                          "SELECT MAX(time) AS time, COUNT(*) as count, objects.sip AS sip, objects.dn AS dn, "
                          "objects.grp AS grp from messages JOIN message_notifications ON "
                          "message_notifications.message = messages.id JOIN objects ON objects.id = "
                          "message_notifications.object JOIN discussions ON discussions.type=1 AND discussions.id = "
                          "messages.adds_to WHERE discussions.topic = (SELECT id FROM objects WHERE "
                          "LOWER(objects.sip)=LOWER(%s)) AND messages.author<>(SELECT id FROM objects WHERE "
                          "LOWER(sip)=LOWER(%s)) AND NOT EXISTS (SELECT * from message_read WHERE "
                          "message=messages.id AND object=(SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s))) GROUP "
                          "BY objects.sip, objects.dn, objects.grp ORDER BY time DESC",
                          t, t, t);
        return;
    }
    database->ExecSQL(this, 0,
                      "SELECT MAX(time) AS time, COUNT(*) as count, objects.sip AS sip, objects.dn AS dn, objects.grp "
                      "AS grp from messages JOIN message_notifications ON message_notifications.message = messages.id "
                      "JOIN objects ON objects.id = message_notifications.object JOIN discussions ON "
                      "discussions.type=1 AND discussions.id = messages.adds_to WHERE discussions.topic = (SELECT id "
                      "FROM objects WHERE LOWER(objects.sip)=LOWER(%s)) GROUP BY objects.sip, objects.dn, "
                      "objects.grp ORDER BY time DESC",
                      t);
}

void TaskReadChats::Get(char const*& sip, char const*& dn, bool& grp, unsigned long long& time,
                        unsigned& count) const
{
    // sip is read with GetStringValue, while dn is read with the null-keeping variant because a
    // partner may have no display name.
    sip = Row().GetStringValue("sip");
    dn = Row().GetStringValueWithNull("dn");
    grp = Row().GetBoolValue("grp");
    time = Row().GetULong64Value("time");
    count = Row().GetUIntValue("count");
}
