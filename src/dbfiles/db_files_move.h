#pragma once
// Gives one file row a new name and folder.

#include <string>

#include "dbfiles/db_files.h"
#include "dbfiles/db_files_command.h"

class DbFilesMove : public IDbFilesMove, public DbFilesCommand {
public:
    // `name` is copied.
    DbFilesMove(DbFiles* files, unsigned long long id, char const* name, unsigned long long folder)
        : DbFilesCommand(files, this, "DbFilesMove"), id(id), name(name ? name : ""), folder(folder)
    {
    }
    void Start(UTask* user) override;

private:
    unsigned long long const id;
    std::string const name;
    unsigned long long const folder;
};
