#include "messages/store/sql_text.h"

#include "db/database.h"

SqlText::SqlText(IDatabase* database) : database(database), buffer(1024, 0) {}

void SqlText::Append(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendV(format, args);
    va_end(args);
}

void SqlText::AppendV(char const* format, va_list args)
{
    for (;;) {
        size_t room = buffer.size() - length;
        va_list copy;
        va_copy(copy, args);
        size_t written = database->QueryPrintV(buffer.data() + length, room, format, copy);
        va_end(copy);
        // A cut result fills the room to the last byte before the NUL; anything
        // shorter is complete.
        if (written + 1 < room) {
            length += written;
            return;
        }
        buffer.resize(buffer.size() * 2);
    }
}
