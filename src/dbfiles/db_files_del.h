#pragma once
// Deletes one file row; its content (and in folder-tree mode everything below
// a folder) goes by cascade.

#include "dbfiles/db_files.h"
#include "dbfiles/db_files_command.h"

class DbFilesDel : public IDbFilesDel, public DbFilesCommand {
public:
    DbFilesDel(DbFiles* files, unsigned long long id) : DbFilesCommand(files, this, "DbFilesDel"), id(id) {}
    void Start(UTask* user) override;

private:
    unsigned long long const id;
};
