/*
 * Maps a db_error_t to its identifier's name through a table kept in enum order.
 */
#include "db/database.h"

char const* DbErrorName(db_error_t error)
{
    static char const* const names[] = {
        "DB_OK", "DB_ERR_CONNECT_FAILED", "DB_ERR_SQL_COMMAND_FAILED", "DB_ERR_SHUTDOWN_STATE", "DB_ERR_SERVER_ERROR",
    };
    return error < sizeof(names) / sizeof(names[0]) ? names[error] : "<unkown error>";
}
