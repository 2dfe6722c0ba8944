/*
 * Looks up the SIP name stored as the author of one message and compares it with the requester's,
 * and after completion reports the answer through GetAuthorized.
 */
#include "messages/store/task_authorize_update_message.h"

TaskAuthorizeUpdateMessage::TaskAuthorizeUpdateMessage(IDatabase* database, unsigned long long id, char const* user)
    : database(database), id(id), sip(user ? user : ""), hasSip(user != nullptr)
{
}

void TaskAuthorizeUpdateMessage::Start(UTask* user)
{
    this->user = user;
    authorized = false;
    // Each early exit completes with authorized left false.
    if (!id || !hasSip || !database || !database->Connected()) return Complete();
    database->ExecSQL(this, DP_EXEC_FETCH_ALL,
                      "SELECT objects.sip as author FROM messages JOIN objects ON messages.author=objects.id WHERE "
                      "messages.id=%llu",
                      id);
}

void TaskAuthorizeUpdateMessage::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    // No row, or a null dataset, leaves it false; the comparison is byte for byte.
    authorized = dataset && !dataset->Eot() && sip == dataset->GetStringValue("author");
    delete dataset;
    Complete();
}

// The caller's transaction is rolled back by now; the caller ends it as for
// any refusal.
void TaskAuthorizeUpdateMessage::DatabaseError(IDatabase*, db_error_t)
{
    Complete();
}
