#include "statement_spy.h"

#include "messages/store/sql_text.h"

void StatementSpy::ExecSQLV(UDatabase* user, unsigned int flags, char const* format, va_list args)
{
    Keep(format, args);
    DatabaseSwitch::ExecSQLV(user, flags, format, args);
}

void StatementSpy::InsertSQLV(UDatabase* user, char const* format, va_list args)
{
    Keep(format, args);
    DatabaseSwitch::InsertSQLV(user, format, args);
}

void StatementSpy::Keep(char const* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    SqlText text(this);
    text.AppendV(format, copy);
    va_end(copy);
    statements.push_back(text.Text());
}
