#include "messages/store/task_store_message.h"

#include <cstdlib>

#include "util/str.h"

TaskStoreMessage::TaskStoreMessage(IDatabase* database, char const* filterSrc, unsigned type,
                                   unsigned long long repliesTo, char const* author, char const* topic,
                                   char const* text)
    : MessageContent(type, 0, repliesTo, author, topic, text),
      confident(database, *this),
      careful(database, *this),
      filterSrc(filterSrc ? filterSrc : "")
{
}

TaskStoreMessage::~TaskStoreMessage()
{
    free(attach);
}

void TaskStoreMessage::SetAttach(char const* attach)
{
    char* copy = str::malloc_strcpy(attach);
    free(this->attach);
    this->attach = copy;
}

void TaskStoreMessage::Start(UTask* user)
{
    this->user = user;
    confident.Start(this);
}

void TaskStoreMessage::TaskComplete(ITask*)
{
    Complete();
}

void TaskStoreMessage::TaskFailed(ITask* task)
{
    if (task == &confident)
        careful.Start(this);
    else
        Failed();
}
