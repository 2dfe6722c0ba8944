/*
 * Selects every object that a membership row links as group to the named user, found by SIP name
 * regardless of case, and reads id, SIP name and display name from each row TaskReadRows hands
 * over.
 */
#include "messages/store/task_read_groups.h"

TaskReadGroups::TaskReadGroups(IDatabase* database, char const* user) : TaskReadRows(database), sip(user ? user : "")
{
}

void TaskReadGroups::Start(UTask* user)
{
    this->user = user;
    database->ExecSQL(this, 0,
                      "SELECT id, sip, dn FROM objects AS grp WHERE EXISTS (SELECT 1 FROM members WHERE "
                      "members.object = (SELECT id FROM objects WHERE LOWER(sip)=LOWER(%s)) AND members.grp = "
                      "grp.id)",
                      sip.c_str());
}

void TaskReadGroups::Get(unsigned long long& id, char const*& sip, char const*& dn) const
{
    id = Row().GetULong64Value("id");
    sip = Row().GetStringValue("sip");
    dn = Row().GetStringValueWithNull("dn");
}
