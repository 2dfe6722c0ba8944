/*
 * Sets one file row's name and folder in one statement, completing on its result.
 */
#include "dbfiles/db_files_move.h"

void DbFilesMove::Start(UTask* user)
{
    this->user = user;
    Log("Start id:%llu name:%s folder:%llu", id, name.c_str(), folder);
    IPreparedStatement* move = Statement(DbFiles::MOVE);
    move->SetParam(0, name.c_str());
    move->SetParam(1, folder);
    move->SetParam(2, id);
    Exec(DbFiles::MOVE, DP_EXEC_FETCH_ALL);
}
