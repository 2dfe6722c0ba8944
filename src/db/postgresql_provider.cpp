/*
 * Each CreateDatabase call builds a new PostgreSQLDatabase on the given iomux, user and log, and
 * the exported function returns a new provider on every call.
 */
#include "db/postgresql_provider.h"

#include "db/postgresql_database.h"

namespace {

class PostgreSQLDatabaseProvider : public IDatabaseProvider {
public:
    IDatabase* CreateDatabase(IIoMux* iomux, UDatabase* user, IInstanceLog* log) override
    {
        return new PostgreSQLDatabase(iomux, user, log);
    }
};

}  // namespace

IDatabaseProvider* CreatePostgreSQLDatabaseProvider()
{
    return new PostgreSQLDatabaseProvider();
}
