/*
 * Starts an attachment download for a stored message and keeps its task until the task reports.
 * The holder joins the instance's attach list and its request count when constructed. It leaves
 * both in End, after the task completes or fails.
 */
#include "messages/messages_attach.h"

#include "messages/messages.h"
#include "messages/store/task_attach.h"

void MessagesAttach::Start(Messages* instance, uint64_t messageId, char const* attach)
{
    // A null or empty URL list, or an instance that is not running, starts nothing and allocates
    // nothing.
    if (!attach || !*attach || !instance->Running()) return;
    auto task = new TaskAttach(instance->GetDatabase(), messageId, attach, nullptr, instance->GetIoMux(),
                               instance->GetTcpSocketProvider(), instance->GetTlsSocketProvider(), instance->GetLog(),
                               instance->GetDbFiles(), instance->GetResolver(), &instance->GetAttachPolicy(),
                               &instance->GetAttachUnverified());
    auto holder = new MessagesAttach(instance, task);
    task->Start(holder);
}

MessagesAttach::MessagesAttach(Messages* instance, TaskAttach* task) : instance(instance), task(task)
{
    instance->RequestStarted();
    instance->Attaches().append(this);
}

MessagesAttach::~MessagesAttach()
{
    delete task;
}

void MessagesAttach::Stop()
{
    task->Stop();
}

void MessagesAttach::TaskComplete(ITask*)
{
    End();
}

void MessagesAttach::TaskFailed(ITask*)
{
    End();
}

void MessagesAttach::End()
{
    // The owner is kept in a local because `instance` is a member and is gone after delete this.
    // RequestEnded comes last, so the instance sees the list already without this download.
    Messages* owner = instance;
    delete this;  // leaves the instance's list
    owner->RequestEnded();
}
