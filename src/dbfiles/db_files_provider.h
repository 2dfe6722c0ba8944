#pragma once
// The provider of the file storage: one DbFiles per CreateDbFiles. The caller
// owns the provider and deletes it.

#include "dbfiles/db_files.h"

IDbFilesProvider* CreateDbFilesProvider();
