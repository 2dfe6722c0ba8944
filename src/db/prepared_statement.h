#pragma once
// Server-side prepared statements of the PostgreSQL connection. Each queued
// execution and the object handed to the user are copies that share the
// statement's name and parameter values; when the last copy goes, the
// connection deallocates the statement on the server.

#include <cstddef>

#include "db/database.h"
#include "db/statement_param.h"
#include "util/list.h"

class PSQLPreparedStatement;

// Implemented by the connection that prepared the statements.
class UPSQLPreparedStatement {
public:
    virtual ~UPSQLPreparedStatement() {}
    // The last copy of the statement `name` is gone.
    virtual void DeallocateStatement(char const* name) = 0;
};

// Converts a template into the text of a server-side statement in `out`
// (8192 bytes): every directive but "%%" becomes $1, $2, ... and a slot of the
// type it fixes; ";" outside literals is dropped. Returns the number of slots,
// their types in `types` (room for 4096). Misuse (a null template, "%q", an
// unknown directive, more than one statement, a text too long) is a programming
// error.
enum : size_t { PREPARED_TEMPLATE_SIZE = 8192 };
unsigned ConvertTemplate(char const* sqlcmd, char* out, PSQLStatementParam::Type* types);

class PSQLPreparedStatement : public istd::listElement<PSQLPreparedStatement>, public IPreparedStatement {
public:
    // A new statement "_STMT-<number>" whose slots hold NULLs of the given types.
    PSQLPreparedStatement(unsigned number, PSQLStatementParam::Type const* types, unsigned count);
    // A copy sharing name and values; `database` deallocates it when the last copy goes.
    PSQLPreparedStatement(PSQLPreparedStatement const& other, UPSQLPreparedStatement* database);
    ~PSQLPreparedStatement() override;

    void SetParam(unsigned int index, int value) override;
    void SetParam(unsigned int index, unsigned int value) override;
    void SetParam(unsigned int index, long long value) override;
    void SetParam(unsigned int index, unsigned long long value) override;
    void SetParam(unsigned int index, bool value) override;
    void SetParam(unsigned int index, double value) override;
    void SetParam(unsigned int index, int* value) override;
    void SetParam(unsigned int index, unsigned int* value) override;
    void SetParam(unsigned int index, long long* value) override;
    void SetParam(unsigned int index, unsigned long long* value) override;
    void SetParam(unsigned int index, double* value) override;
    void SetParam(unsigned int index, bool* value) override;
    void SetParam(unsigned int index, char const* value) override;
    void SetParam(unsigned int index, unsigned char const* data, size_t len) override;
    void SetNULLParam(unsigned int index) override;

    char const* GetName() const { return name->Value(); }
    unsigned GetParamCount() const { return paramCount; }
    // The server type of each slot for PREPARE (0: let the server infer it), so
    // that binary numbers always match the type they are read as.
    unsigned const* GetParamTypes();
    // Rebuilds the libpq arrays from the current values.
    void Bind();
    char const* const* GetValues() const { return values; }
    int const* GetLengths() const { return lengths; }
    int const* GetFormats() const { return formats; }
    // The connection is gone: nothing to deallocate any more.
    void Detach() { database = nullptr; }

private:
    PSQLPreparedStatement& operator=(PSQLPreparedStatement const&) = delete;
    void Allocate();
    // Checks the slot and stores `param` (taking it over) in place of the old value.
    void Replace(unsigned int index, PSQLStatementParam* param, bool accepted, char const* mismatch);
    bool SlotIs(unsigned int index, PSQLStatementParam::Type type);

    UPSQLPreparedStatement* database = nullptr;
    PSQLStatementParam* name;
    unsigned paramCount;
    PSQLStatementParam** params = nullptr;
    char const** values = nullptr;
    int* lengths = nullptr;
    int* formats = nullptr;
    unsigned* types = nullptr;
};
