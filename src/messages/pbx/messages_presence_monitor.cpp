#include "messages/pbx/messages_presence_monitor.h"

#include <cstring>

#include "messages/messages.h"
#include "messages/pbx/messages_pbx_message.h"
#include "messages/pbx/messages_pbx_signaling.h"
#include "messages/store/task_unread_count.h"
#include "runtime/instance_log.h"

namespace {

unsigned const chatType = 1;

}  // namespace

void MessagesPresenceMonitor::Start(MessagesPbxSignaling* signaling, int id, char const* user, char const* name)
{
    auto monitor = new MessagesPresenceMonitor(signaling, id, user, name);
    if (!monitor->Registered()) {
        signaling->Log()->Log(LOG_APP_WEBSOCKET,
                              "MessagesPresenceMonitor::Start call:%d user:%s name:%s no room for its filter, released",
                              id, user, name);
        monitor->SendRel();
        delete monitor;
        return;
    }
    monitor->SendConn();
    monitor->Count();
}

MessagesPresenceMonitor::MessagesPresenceMonitor(MessagesPbxSignaling* signaling, int id, char const* user,
                                                 char const* name)
    : MessagesCall(signaling, id),
      MessagesFilterRead(signaling->Common()->ReadFilters(), signaling->Session(), nullptr, user),
      user(user),
      chat(!strcmp(name, "chat"))
{
    if (chat) {
        Filter().AddTopic(user);
        Filter().AddNotification("");
    }
    else
        Filter().AddTopic(name);
}

// A stopped count deletes itself when its answer comes.
MessagesPresenceMonitor::~MessagesPresenceMonitor()
{
    if (countTask) countTask->Stop();
}

void MessagesPresenceMonitor::Signaling(json_io&, unsigned short, char const*, char const* type)
{
    if (strcmp(type, "rel")) return;
    state = RELEASED;
    delete this;
}

// The count may answer from within Start (a database that is shutting down).
void MessagesPresenceMonitor::Count()
{
    countTask = new TaskUnreadCount(signaling->Common()->GetDatabase(), user.c_str(), &Filter(), chat ? chatType : 0);
    countTask->Start(this);
}

void MessagesPresenceMonitor::TaskComplete(ITask*)
{
    count = countTask->Get();
    delete countTask;
    countTask = nullptr;
    SendBadge(false);
}

// The badge waits for the first live update, which starts from 0.
void MessagesPresenceMonitor::TaskFailed(ITask*)
{
    delete countTask;
    countTask = nullptr;
}

bool MessagesPresenceMonitor::Test(MessagesUpdateRead* update)
{
    return !countTask && MessagesFilterRead::Test(update);
}

void MessagesPresenceMonitor::Send(MessagesUpdateRead* update)
{
    // A delivery that waited while a count began: the count sees its change.
    if (countTask) return;
    long long const delta = update->Delta();
    if (delta > 0)
        count += (unsigned long long)delta;
    else if (delta < 0)
        count = count > (unsigned long long)-delta ? count - (unsigned long long)-delta : 0;
    else if (chat)
        count = update->Count();
    else
        return Count();
    SendBadge(true);
}

void MessagesPresenceMonitor::SendBadge(bool update)
{
    MessagesPbxMessage message(id, "facility");
    json_io& json = message.json;
    unsigned short notify = json.add_object(json.add_array(message.sig, "fty"), nullptr);
    json.add_string(notify, "type", "presence_notify");
    json.add_string(notify, "status", "open");
    if (count) json.add_printf(notify, "note", message.b, "#badge:%llu", count);
    json.add_string(notify, "contact", "app:");
    if (update)
        signaling->SendUpdate(message);
    else
        signaling->Send(message);
}
