#pragma once
// The frame of every file-storage task. A task is a database user of its own
// and counts the requests whose answers it still waits for. A database error
// ends it: from then on it issues nothing, lets the answers still due go by,
// and reports TaskFailed once, from the loop, after the last of them. So no
// second report reaches an owner that deleted the task at the first (several
// requests can fail at once when the server goes, and a connection that is
// shutting down refuses each request from within the call), and no report
// comes from within a call the owner made.

#include <cstdint>

#include "db/database.h"
#include "db/task.h"
#include "dbfiles/db_files_impl.h"
#include "runtime/iomux.h"
#include "util/list.h"

class DbFilesTask : public istd::listElement<DbFilesTask>, public UDatabase, public UIoExec {
public:
    // Counted answers. A result that arrives after the task failed is deleted.
    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;
    void IoExec(void* context) override;

    // The storage is going: a task that has not reported fails, issuing nothing more.
    void Detach();

protected:
    // `task`: this object as the ITask its user knows; `className` for the log.
    DbFilesTask(DbFiles* files, ITask* task, char const* className);

    // The database for one request, whose answer is counted from now on. A
    // refusal may come from within the request: check Dropped() after it. A
    // task whose storage went may still end what it began on the database.
    IDatabase* Request();
    // One more answer is due (a sub-task's report).
    void Await() { pending++; }
    // The prepared statement, to set its parameters on before Exec.
    IPreparedStatement* Statement(DbFiles::Statement statement) const { return files->Prepared(statement); }
    // Runs `statement` as bound now (its whole result, or row by row with flags 0).
    void Exec(DbFiles::Statement statement, unsigned int flags);
    // An answer came (a transaction step, a prepared statement).
    void Answered();
    // Deletes a dataset the task is done with; the request is answered.
    void Release(IDataSet* dataset);
    // Reports TaskComplete; the task does nothing after it.
    void Succeed();
    // Ends the task with TaskFailed, from the loop.
    void Fail();
    // Runs Step(step) from the loop, unless the task was dropped meanwhile.
    void Defer(unsigned step);
    // True once the task failed or its storage went: answers are only let go.
    bool Dropped() const { return failing || !files; }
    void Log(char const* format, ...) __attribute__((format(printf, 2, 3)));

    // A row or a whole result of the task's own, not dropped.
    virtual void Result(IDataSet* dataset) = 0;
    // A deferred step (1 and above).
    virtual void Step(unsigned step);
    // The task fails: let go of what it holds and of its place in the storage.
    virtual void Ending() {}

    static bool HasRow(IDataSet* dataset) { return dataset && !dataset->Eot(); }
    // An object as the log shows it.
    static unsigned Address(void const* object) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(object)); }

    DbFiles* files;  // null once the storage is gone
    ITask* const task;

private:
    static unsigned const STEP_REPORT_FAILURE = 0;
    void ReportWhenDue();

    IIoMux* const iomux;
    IInstanceLog* const log;
    IDatabase* const database;  // outlives the task, also when the storage goes
    char const* const className;
    unsigned pending = 0;  // requests whose answers are still due
    bool failing = false;
    bool reportScheduled = false;
    bool reported = false;
};
