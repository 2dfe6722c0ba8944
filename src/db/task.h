#pragma once
// The task model: every unit of database work is an ITask that reports to its
// user exactly once, with TaskComplete or TaskFailed, and row by row with
// TaskProgress. The creator starts it, reads its results through the task's
// own accessors after the report, and deletes it; a task never deletes itself.

#include "runtime/assertion.h"

class UTask;

class ITask {
public:
    virtual ~ITask() {}
    virtual void Start() {}
    // Stores `user` and begins the work; each task overrides it.
    virtual void Start(UTask* user) { this->user = user; }
    // Asks a long-running task to end early; it checks between steps.
    virtual void Stop() { stop = true; }
    virtual void Complete();
    virtual void Failed();
    virtual void Progress(unsigned int progress);
    virtual void Finished() {}

    UTask* user = nullptr;
    bool failed = false;  // set by UTaskTemplate before it routes the report
    bool stop = false;
};

class UTask {
public:
    virtual ~UTask() {}
    virtual void TaskComplete(ITask* task) = 0;
    virtual void TaskFailed(ITask* task) = 0;
    virtual void TaskProgress(ITask* task, unsigned int progress) { (void)task, (void)progress; }
};

// Routes the reports of tasks of class T to member functions of an owner of
// class O. The failed and progress handlers are optional; a task that can fail
// must not be started without a failed handler.
template <class O, class T> class UTaskTemplate : public UTask {
public:
    typedef void (O::*Handler)(T* task);
    typedef void (O::*ProgressHandler)(T* task, unsigned int progress);

    UTaskTemplate(O* owner, Handler complete, Handler failed = nullptr, ProgressHandler progress = nullptr)
        : owner(owner), taskComplete(complete), taskFailed(failed), taskProgress(progress)
    {
    }

    void TaskComplete(ITask* task) override
    {
        if (!taskComplete) FATAL("taskComplete undefined");
        task->failed = false;
        (owner->*taskComplete)(static_cast<T*>(task));
    }
    void TaskFailed(ITask* task) override
    {
        if (!taskFailed) FATAL("taskFailed undefined");
        task->failed = true;
        (owner->*taskFailed)(static_cast<T*>(task));
    }
    void TaskProgress(ITask* task, unsigned int progress) override
    {
        if (taskProgress) (owner->*taskProgress)(static_cast<T*>(task), progress);
    }

    O* const owner;
    Handler const taskComplete;
    Handler const taskFailed;
    ProgressHandler const taskProgress;
};
