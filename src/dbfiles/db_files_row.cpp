/*
 * Copies the current row of a "files" result into plain fields so the dataset can be let go, then
 * hands those fields back through the out-parameters of the entry contract.
 */
#include "dbfiles/db_files_row.h"

void DbFilesRow::Read(IDataSet* dataset, bool folders)
{
    id = dataset->GetULong64Value("id");
    name = dataset->GetStringValue("name");
    size = dataset->GetLong64Value("size");
    // The short-circuit keeps "is_folder" from being read when the caller says the table has no
    // such column.
    isFolder = folders && dataset->GetBoolValue("is_folder");
    created = dataset->GetLong64Value("created");
    modified = dataset->GetLong64Value("modified");
    incomplete = dataset->GetBoolValue("incomplete");
}

void DbFilesRow::Get(unsigned long long& id, char const*& name, long long& length, bool& isFolder,
                     long long* created, long long* modified) const
{
    id = this->id;
    name = this->name.c_str();
    length = size;
    isFolder = this->isFolder;
    // created and modified are optional; a null pointer is skipped.
    if (created) *created = this->created;
    if (modified) *modified = this->modified;
}
