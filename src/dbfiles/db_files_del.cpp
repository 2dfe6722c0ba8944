/*
 * Deletes one file row by id and completes on the delete's result.
 */
#include "dbfiles/db_files_del.h"

void DbFilesDel::Start(UTask* user)
{
    this->user = user;
    Log("Start id:%llu", id);
    Statement(DbFiles::DELETE_FILE)->SetParam(0, id);
    Exec(DbFiles::DELETE_FILE, DP_EXEC_FETCH_ALL);
}
