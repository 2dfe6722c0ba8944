#pragma once
// The live update of a message that was posted or liked: every session whose
// message filter (MessagesFilter) accepts it receives the message as an "Add".
// Before it goes out, the author's display name is looked up.

#include <cstdint>
#include <string>

#include "appws/app_update.h"
#include "db/task.h"
#include "messages/messages_update_content.h"
#include "messages/store/nullable_text.h"
#include "messages/store/task_object_dn.h"

class Messages;

class MessagesUpdateMessage : public AppUpdate, public UTask {
public:
    // Takes a hold on `content` and looks up its author's display name; then
    // the update starts on the instance's fan-out, for every filter of the
    // message registry. When the lookup fails nothing is sent and the update
    // is deleted, letting go of the content. `session` is the id of the
    // session that caused it; `filterSrc` (copied; null or empty for none) the
    // src of the list the post was made from, which does not receive it;
    // `timestamp` goes out as the message's (0 for none). The creator keeps no
    // pointer: the update may be gone when this returns.
    static void Start(Messages* instance, uint64_t session, char const* filterSrc, unsigned long long timestamp,
                      MessageContent* content, bool liked);
    ~MessagesUpdateMessage() override;

    uint64_t Session() const { return session; }
    // Null when the post named no list.
    char const* FilterSrc() const { return filterSrc.empty() ? nullptr : filterSrc.c_str(); }
    unsigned long long Timestamp() const { return timestamp; }
    MessageContent const& Content() const { return *content; }
    // A like rather than a post.
    bool Liked() const { return liked; }
    // The author's display name, null when there is none.
    char const* Dn() const { return dn.Get(); }

    void TaskComplete(ITask* task) override;
    void TaskFailed(ITask* task) override;

private:
    MessagesUpdateMessage(Messages* instance, uint64_t session, char const* filterSrc, unsigned long long timestamp,
                          MessageContent* content, bool liked);

    Messages* const instance;
    uint64_t const session;
    std::string const filterSrc;
    unsigned long long const timestamp;
    MessagesUpdateContent const content;
    bool const liked;
    NullableText dn;
    TaskGetObjectDn lookup;
};
