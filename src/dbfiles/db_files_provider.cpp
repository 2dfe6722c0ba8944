/*
 * Creates the provider, which makes a new DbFiles on each CreateDbFiles call.
 */
#include "dbfiles/db_files_provider.h"

#include "dbfiles/db_files_impl.h"

namespace {

class DbFilesProvider : public IDbFilesProvider {
public:
    IDbFiles* CreateDbFiles(IIoMux* iomux, IInstanceLog* log) override { return new DbFiles(iomux, log); }
};

}  // namespace

IDbFilesProvider* CreateDbFilesProvider()
{
    return new DbFilesProvider();
}
