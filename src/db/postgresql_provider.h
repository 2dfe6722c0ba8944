#pragma once
// The provider of PostgreSQL connections: one PostgreSQLDatabase per
// CreateDatabase. The caller owns the provider and deletes it.

#include "db/database.h"

IDatabaseProvider* CreatePostgreSQLDatabaseProvider();
