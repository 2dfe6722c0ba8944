/*
 * Tests that UTaskTemplate passes a task's Progress, Failed and Complete reports to the owner's
 * member functions. The task's failed flag is set during the failure report and is back to false
 * for a later completion. StepTask only records its user in Start, so each test drives the reports
 * by hand.
 */
#include "db/task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class StepTask : public ITask {
public:
    using ITask::Start;
    void Start(UTask* user) override { this->user = user; }
};

class Owner {
public:
    void Done(StepTask* task) { trace.push_back(std::string("done failed=") + (task->failed ? "1" : "0")); }
    void Failed(StepTask* task) { trace.push_back(std::string("failed failed=") + (task->failed ? "1" : "0")); }
    void Progress(StepTask*, unsigned int progress) { trace.push_back("progress " + std::to_string(progress)); }
    std::vector<std::string> trace;
};

TEST(UTaskTemplate, RoutesEachReportToItsHandlerAndSetsTheFailedFlag)
{
    Owner owner;
    UTaskTemplate<Owner, StepTask> all(&owner, &Owner::Done, &Owner::Failed, &Owner::Progress);
    StepTask task;
    task.Start(&all);
    task.Progress(3);
    task.Failed();
    task.Complete();
    EXPECT_EQ(owner.trace, (std::vector<std::string>{"progress 3", "failed failed=1", "done failed=0"}));
}

TEST(UTaskTemplate, ProgressWithoutHandlerIsIgnoredAndAFailureIsAProgrammingError)
{
    Owner owner;
    UTaskTemplate<Owner, StepTask> completeOnly(&owner, &Owner::Done);
    StepTask task;
    task.Start(&completeOnly);
    task.Progress(1);
    task.Complete();
    EXPECT_EQ(owner.trace, std::vector<std::string>{"done failed=0"});
    // With only a completion handler, Progress is dropped but Failed must end the process.
    EXPECT_DEATH(task.Failed(), "");
}

// A task that was never started has no user, and its reports must not crash.
TEST(ITask, WithoutUserReportsGoNowhere)
{
    StepTask task;
    task.Complete();
    task.Failed();
    task.Progress(1);
}

}  // namespace
