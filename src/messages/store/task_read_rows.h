#pragma once
// The frame of a task that hands the rows of one statement to its user one at
// a time: per row TaskProgress(task, 0), after which the user reads the row
// through the task's Get and asks for the next with Next; after the last row
// TaskComplete. A database error fails the task. No row is fetched before the
// user asks, so a long result is never held whole.

#include "db/database.h"
#include "db/task.h"

class TaskReadRows : public ITask, public UDatabase {
public:
    // A row still held is dropped with the rest of the result, so the task may
    // be deleted between two rows.
    ~TaskReadRows() override;

    // Only after a TaskProgress; the row arrives as the next TaskProgress or,
    // after the last, as TaskComplete.
    void Next();

    void DatabaseError(IDatabase* db, db_error_t error) override;
    void DatabaseExecSQLResult(IDatabase* db, IDataSet* dataset) override;

protected:
    // Subclasses run their statement with flags 0 and themselves as user.
    explicit TaskReadRows(IDatabase* database) : database(database) {}

    // The current row, from its arrival until Next.
    IDataSet& Row() const;
    // A row has arrived; the default hands it to the user.
    virtual void RowArrived();
    // The last row has gone (the dataset is deleted); the default completes.
    virtual void RowsEnded();

    IDatabase* const database;
    unsigned long long rows = 0;  // arrived so far

private:
    IDataSet* dataset = nullptr;  // the current row, between its arrival and Next
};
