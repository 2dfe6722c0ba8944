/*
 * Keeps the count of due answers: Request and Await raise pending, while Answered, Release and
 * DatabaseError lower it. Fail runs Ending once. Once nothing is pending it schedules the single
 * TaskFailed through the iomux, whose IoExec also carries deferred steps by number.
 */
#include "dbfiles/db_files_task.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/instance_log.h"

DbFilesTask::DbFilesTask(DbFiles* files, ITask* task, char const* className)
    : files(files), task(task), iomux(files->iomux), log(files->log), database(files->database),
      className(className)
{
    // Attach puts the task in the storage's list; Detach leaves that list again with remove().
    files->Attach(this);
}

void DbFilesTask::Detach()
{
    remove();
    // With files null, Dropped() holds, so the answers that still arrive are only let go.
    files = nullptr;
    if (reported) return;
    if (!failing) Log("Detach TaskFailed, the storage is gone");
    Fail();
}

IDatabase* DbFilesTask::Request()
{
    // Counted before the call, so an answer or refusal arriving from within ExecSQL already finds
    // it due.
    Await();
    return database;
}

void DbFilesTask::Exec(DbFiles::Statement statement, unsigned int flags)
{
    Request()->ExecSQL(this, flags, Statement(statement));
}

void DbFilesTask::Answered()
{
    // Guarded because DatabaseError may already have set the count to 0.
    if (pending) pending--;
    ReportWhenDue();
}

void DbFilesTask::Release(IDataSet* dataset)
{
    delete dataset;
    Answered();
}

// A refused request (shutdown state) was only that one; any other error drops
// all the requests of this user, so nothing more is due.
void DbFilesTask::DatabaseError(IDatabase*, db_error_t error)
{
    if (!failing) Log("DatabaseError TaskFailed error:%u", error);
    // Example: with 3 pending, a shutdown refusal leaves 2, and any other error leaves 0.
    pending = error == DB_ERR_SHUTDOWN_STATE && pending ? pending - 1 : 0;
    Fail();
}

void DbFilesTask::DatabaseExecSQLResult(IDatabase*, IDataSet* dataset)
{
    if (Dropped()) return Release(dataset);
    Result(dataset);
}

void DbFilesTask::Succeed()
{
    reported = true;
    task->Complete();
}

void DbFilesTask::Fail()
{
    if (!failing) {
        failing = true;
        Ending();
    }
    ReportWhenDue();
}

void DbFilesTask::ReportWhenDue()
{
    if (!failing || pending || reportScheduled) return;
    reportScheduled = true;
    // The step number travels as the context pointer; 0 is kept for the failure report.
    iomux->SetExec(this, reinterpret_cast<void*>(uintptr_t(STEP_REPORT_FAILURE)));
}

void DbFilesTask::Defer(unsigned step)
{
    iomux->SetExec(this, reinterpret_cast<void*>(uintptr_t(step)));
}

void DbFilesTask::IoExec(void* context)
{
    unsigned step = static_cast<unsigned>(reinterpret_cast<uintptr_t>(context));
    if (step == STEP_REPORT_FAILURE) {
        // Set before Failed, since the owner may delete the task within that call.
        reported = true;
        return task->Failed();
    }
    // A step deferred before the task failed or lost its storage is silently skipped.
    if (!Dropped()) Step(step);
}

void DbFilesTask::Step(unsigned step)
{
    (void)step;
    FATAL("DbFilesTask::Step without deferred steps");
}

void DbFilesTask::Log(char const* format, ...)
{
    if (!(log->logFlags & LOG_DBFILES)) return;
    char text[512];
    va_list args;
    va_start(args, format);
    // Text longer than the buffer is cut to 511 characters.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log->Log(LOG_DBFILES, "%s(%08x,%08x)::%s", className, Address(task), Address(task->user), text);
}
