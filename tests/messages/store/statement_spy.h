#pragma once
// Passes every request on and keeps the text of every statement as the
// connection receives it.

#include <string>
#include <vector>

#include "db/database_switch.h"

class StatementSpy : public DatabaseSwitch {
public:
    explicit StatementSpy(IDatabase* database) : DatabaseSwitch(database) {}
    void ExecSQLV(UDatabase* user, unsigned int flags, char const* format, va_list args) override;
    void InsertSQLV(UDatabase* user, char const* format, va_list args) override;

    std::vector<std::string> statements;

private:
    void Keep(char const* format, va_list args);
};
