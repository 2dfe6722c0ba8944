/*
 * Turns a query template into a server-side prepared statement and keeps its parameter values.
 * ConvertTemplate rewrites the directives to numbered placeholders and records each slot's type,
 * and the constructor fills every slot with a NULL of that type. Each SetParam checks its slot and
 * swaps in a new reference-counted value. Bind refreshes the libpq arrays from the values, and
 * copies share name and values through reference counts.
 */
#include "db/prepared_statement.h"

#include <cstdio>
#include <cstring>

#include "runtime/assertion.h"

namespace {

typedef PSQLStatementParam Param;

// Room for the NUL, and for "$" and the digits of a slot number.
enum : size_t { MAX_LENGTH = PREPARED_TEMPLATE_SIZE - 2, MAX_LENGTH_BEFORE_DIRECTIVE = PREPARED_TEMPLATE_SIZE - 11 };

// Server type ids of the slots whose values go in binary.
enum : unsigned { INT8_OID = 20, INT4_OID = 23, BYTEA_OID = 17 };

// The slot type a directive fixes; `f` points after "%". Sets `length` to the
// directive's characters.
Param::Type DirectiveType(char const* f, size_t& length)
{
    // An optional leading "p" (a pointer argument) is skipped but counted in `length`: "pi" fixes
    // Int32 and gives 2, "plli" fixes Int64 and gives 4.
    size_t skip = *f == 'p' ? 1 : 0;
    char const* d = f + skip;
    length = skip + 1;
    switch (*d) {
    case 'i':
    case 'u': return Param::Int32;
    case 's':
    case 'S':
    // A bool goes as the text TRUE or FALSE, so %b fixes a Text slot like the string directives
    // do.
    case 'b':
    case 'n': return Param::Text;
    case 'l':
        if (d[1] == 'l' && (d[2] == 'i' || d[2] == 'u')) {
            length = skip + 3;
            return Param::Int64;
        }
        break;
    case 'd':
        if (!skip && d[1] == 'u') {
            length = 2;
            return Param::Bytea;
        }
        break;
    case 'q': FATAL("PostgreSQLDatabase::PrepareStatement format specifier %%q not supported for prepared statements");
    default: break;
    }
    FATAL("PostgreSQLDatabase::PrepareStatement unkown format specifier found");
}

}  // namespace

unsigned ConvertTemplate(char const* sqlcmd, char* out, Param::Type* types)
{
    ASSERT(sqlcmd, "PostgreSQLDatabase::PrepareStatement sqlcmd = nullptr");
    while (*sqlcmd == ' ') sqlcmd++;
    size_t length = 0;
    unsigned count = 0;
    unsigned statements = 0;
    bool inLiteral = false;
    for (char const* f = sqlcmd; *f;) {
        if (length > MAX_LENGTH) FATAL("PostgreSQLDatabase::PrepareStatement SQL command too long");
        // Each single quote flips the literal state, so a doubled quote inside a literal flips it
        // twice and leaves it unchanged.
        if (*f == '\'') inLiteral = !inLiteral;
        // Semicolons outside literals are counted and left out of the text: "SELECT 1;" counts one
        // and passes.
        if (*f == ';' && !inLiteral) {
            statements++;
            f++;
            continue;
        }
        if (*f != '%') {
            out[length++] = *f++;
            continue;
        }
        if (f[1] == '%') {
            out[length++] = '%';
            f += 2;
            continue;
        }
        // Keeps room for the "$" and the slot number's digits, which snprintf writes next.
        if (length > MAX_LENGTH_BEFORE_DIRECTIVE) FATAL("PostgreSQLDatabase::PrepareStatement SQL command too long");
        size_t directive;
        types[count++] = DirectiveType(f + 1, directive);
        // `count` is already incremented, so the first slot is $1: "WHERE id = %i AND name = %s"
        // becomes "WHERE id = $1 AND name = $2", with types Int32 and Text.
        length += size_t(snprintf(out + length, PREPARED_TEMPLATE_SIZE - length, "$%u", count));
        f += 1 + directive;
    }
    if (length > MAX_LENGTH) FATAL("PostgreSQLDatabase::PrepareStatement SQL command too long");
    if (statements > 1)
        FATAL("PostgreSQLDatabase::PrepareStatement in single row mode with more than one SQL statement not supported! "
              "Use flag DP_EXEC_FETCH_ALL");
    out[length] = 0;
    return count;
}

PSQLPreparedStatement::PSQLPreparedStatement(unsigned number, Param::Type const* slotTypes, unsigned count)
    : paramCount(count)
{
    char text[32];
    // The number makes the name: 7 gives "_STMT-7". It is held as a reference-counted Text value
    // so that copies can share it.
    snprintf(text, sizeof(text), "_STMT-%u", number);
    name = Param::NewText(text);
    Allocate();
    // Each slot starts as a NULL (size 0) that still carries the slot's type, which SlotIs and
    // GetParamTypes read.
    for (unsigned i = 0; i < count; i++) params[i] = new Param(slotTypes[i]);
}

PSQLPreparedStatement::PSQLPreparedStatement(PSQLPreparedStatement const& other, UPSQLPreparedStatement* database)
    : database(database), name(other.name), paramCount(other.paramCount)
{
    // Retaining the name makes its count the number of live copies, which the destructor uses to
    // find the last one.
    name->Retain();
    Allocate();
    // Values are shared, but each copy has its own libpq arrays, so Bind in one copy does not
    // touch another.
    for (unsigned i = 0; i < paramCount; i++) {
        params[i] = other.params[i];
        params[i]->Retain();
    }
}

PSQLPreparedStatement::~PSQLPreparedStatement()
{
    // Only an attached copy holding the last reference to the name deallocates, and it does so
    // before releasing the name whose text it passes.
    if (database && name->GetRefCount() == 1) database->DeallocateStatement(name->Value());
    for (unsigned i = 0; i < paramCount; i++) params[i]->Release();
    name->Release();
    delete[] params;
    delete[] values;
    delete[] lengths;
    delete[] formats;
    delete[] types;
}

void PSQLPreparedStatement::Allocate()
{
    params = new Param*[paramCount];
    values = new char const*[paramCount];
    lengths = new int[paramCount];
    formats = new int[paramCount];
    types = new unsigned[paramCount];
}

unsigned const* PSQLPreparedStatement::GetParamTypes()
{
    for (unsigned i = 0; i < paramCount; i++) {
        switch (params[i]->GetType()) {
        case Param::Int32: types[i] = INT4_OID; break;
        case Param::Int64: types[i] = INT8_OID; break;
        case Param::Bytea: types[i] = BYTEA_OID; break;
        default: types[i] = 0; break;
        }
    }
    return types;
}

void PSQLPreparedStatement::Bind()
{
    for (unsigned i = 0; i < paramCount; i++) {
        // The pointers point into the current values, so Bind must follow the last SetParam.
        // Replace may free a value that an earlier Bind pointed to.
        values[i] = params[i]->Value();
        lengths[i] = params[i]->Length();
        formats[i] = params[i]->Format();
    }
}

bool PSQLPreparedStatement::SlotIs(unsigned int index, Param::Type type)
{
    ASSERT(index < paramCount, "IPreparedStatement::SetParam(): given index is out of range");
    Param::Type current = params[index]->GetType();
    // A slot holding a plain Null accepts any type, so after SetNULLParam the slot's type is no
    // longer checked.
    return current == Param::Null || current == type;
}

void PSQLPreparedStatement::Replace(unsigned int index, Param* param, bool accepted, char const* mismatch)
{
    // A mismatch is fatal before the slot is touched. Otherwise this copy drops its reference to
    // the old value, while other copies keep theirs.
    if (!accepted) FATAL(mismatch);
    params[index]->Release();
    params[index] = param;
}

void PSQLPreparedStatement::SetParam(unsigned int index, int value)
{
    bool accepted = SlotIs(index, Param::Int32);
    Replace(index, Param::NewInt32(value), accepted, "IPreparedStatement::SetParam(int): parameter type mismatch");
}

void PSQLPreparedStatement::SetParam(unsigned int index, unsigned int value)
{
    // The same 32 bits go out: 4294967295 is read as the int4 -1.
    SetParam(index, int(value));
}

void PSQLPreparedStatement::SetParam(unsigned int index, long long value)
{
    bool accepted = SlotIs(index, Param::Int64);
    Replace(index, Param::NewInt64(value), accepted, "IPreparedStatement::SetParam(long64): parameter type mismatch");
}

void PSQLPreparedStatement::SetParam(unsigned int index, unsigned long long value)
{
    SetParam(index, (long long)value);
}

void PSQLPreparedStatement::SetParam(unsigned int index, bool value)
{
    SetParam(index, value ? "TRUE" : "FALSE");
}

void PSQLPreparedStatement::SetParam(unsigned int index, double value)
{
    // No directive fixes a Double slot, so a double is accepted only where the slot holds a plain
    // Null.
    bool accepted = SlotIs(index, Param::Double);
    Replace(index, Param::NewDouble(value), accepted, "IPreparedStatement::SetParam(double): parameter type mismatch");
}

void PSQLPreparedStatement::SetParam(unsigned int index, char const* value)
{
    bool accepted = SlotIs(index, Param::Text);
    Replace(index, value ? Param::NewText(value) : new Param(Param::Null), accepted,
            "IPreparedStatement::SetParam(char *): parameter type mismatch");
}

void PSQLPreparedStatement::SetParam(unsigned int index, unsigned char const* data, size_t len)
{
    ASSERT(index < paramCount, "IPreparedStatement::SetParam(): given index is out of range");
    // Only a slot whose value has type Bytea accepts data, and a null `data` stores a NULL that
    // keeps that type.
    bool accepted = params[index]->GetType() == Param::Bytea;
    Replace(index, data ? Param::NewBytea(data, len) : new Param(Param::Bytea), accepted,
            "IPreparedStatement::SetParam(const byte *, size_t): parameter type mismatch");
}

void PSQLPreparedStatement::SetNULLParam(unsigned int index)
{
    ASSERT(index < paramCount, "IPreparedStatement::SetParam(): given index is out of range");
    Replace(index, new Param(Param::Null), true, nullptr);
}

// A null pointer sets NULL.
void PSQLPreparedStatement::SetParam(unsigned int index, int* value)
{
    value ? SetParam(index, *value) : SetNULLParam(index);
}

void PSQLPreparedStatement::SetParam(unsigned int index, unsigned int* value)
{
    value ? SetParam(index, *value) : SetNULLParam(index);
}

void PSQLPreparedStatement::SetParam(unsigned int index, long long* value)
{
    value ? SetParam(index, *value) : SetNULLParam(index);
}

void PSQLPreparedStatement::SetParam(unsigned int index, unsigned long long* value)
{
    value ? SetParam(index, *value) : SetNULLParam(index);
}

void PSQLPreparedStatement::SetParam(unsigned int index, double* value)
{
    value ? SetParam(index, *value) : SetNULLParam(index);
}

void PSQLPreparedStatement::SetParam(unsigned int index, bool* value)
{
    value ? SetParam(index, *value) : SetNULLParam(index);
}
