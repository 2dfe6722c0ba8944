/*
 * Serves one app websocket of a client. Each request's "mt" is dispatched through the requests
 * table to a handler that runs at most one database task, whose report streams rows and then the
 * final reply. Begin resets the per-request state and Run starts the task. Respond and
 * RespondAlone send, and ResponseSent, Paced and Finish tie each next step to the confirmation of
 * the last send. After a task ends, a follow-up may turn its result into live updates for other
 * sessions. The session also keeps the user's readable apps and an app object's user sessions in
 * trees, and a scope filter built from them.
 */
#include "messages/messages_session.h"

#include <cstring>
#include <strings.h>
#include <vector>

#include "dbfiles/db_files.h"
#include "messages/messages.h"
#include "messages/messages_app.h"
#include "messages/messages_attach.h"
#include "messages/messages_filter.h"
#include "messages/messages_filter_read.h"
#include "messages/messages_update_message.h"
#include "messages/messages_update_read.h"
#include "messages/messages_update_read_chat.h"
#include "messages/messages_user_session.h"
#include "messages/pbx_signaling_provider.h"
#include "messages/store/task_delete_chat.h"
#include "messages/store/task_delete_message.h"
#include "messages/store/task_file_buffer.h"
#include "messages/store/task_like.h"
#include "messages/store/task_likes.h"
#include "messages/store/task_object_dn.h"
#include "messages/store/task_read_chat.h"
#include "messages/store/task_read_chats.h"
#include "messages/store/task_read_filter.h"
#include "messages/store/task_read_groups.h"
#include "messages/store/task_read_members.h"
#include "messages/store/task_read_message.h"
#include "messages/store/task_read_messages.h"
#include "messages/store/task_session.h"
#include "messages/store/task_set_read.h"
#include "messages/store/task_store_message.h"
#include "messages/store/task_unread_count.h"
#include "messages/store/task_update_message.h"
#include "messages/store/task_write_filter.h"
#include "messages/store/task_write_group.h"
#include "messages/store/task_write_member.h"
#include "runtime/instance_log.h"
#include "util/json_io.h"
#include "util/str.h"
#include "webserver/webserver_wire.h"

namespace {

// The progress value by which a confirmed reply reaches the request's task
// and so the progress member of its report.
unsigned const responseSent = 0x80000001;

// The rows one list request may ask for.
int const minCount = 1;
// Also the cap of ReadChat's count, which has no lower bound there.
int const maxCount = 1000;
unsigned const listLimit = 100;    // "Likes" and "Attachments"
unsigned const maxAttached = 100;  // attachments of one chat message

// Room that a row or update carrying a stored text needs besides the text:
// names and display names (at most 256 characters each, escaped), numbers,
// member names and the reader's src. A text is stored only when it fits a
// websocket message with this room to spare, so that every message carrying
// it can be sent.
size_t const envelope = 8192;

// The length of `s` written as a JSON string value (quotes not counted), by
// the rules of json_io's writer.
size_t EscapedLength(char const* s)
{
    // A null string counts as 0.
    size_t length = 0;
    for (; s && *s; s++) {
        unsigned char const c = *s;
        // Quote, backslash and \b, \t, \n, \f, \r take a two-byte escape, and any other control
        // byte a six-byte one; bytes from 0x20 up, 0x80 and above too, count one each. Example:
        // a"b gives 1 + 2 + 1 = 4.
        if (c == '"' || c == '\\' || (c >= '\b' && c <= '\r' && c != 0x0b))
            length += 2;
        else if (c < 0x20)
            length += 6;
        else
            length++;
    }
    return length;
}

bool Fits(size_t length)
{
    // Example: an escaped length of exactly WS_MAX_DATA_SIZE - 8192 fits; one byte more does not.
    return length + envelope <= WS_MAX_DATA_SIZE;
}

// "count" of a list request, clamped.
unsigned ListCount(json_io& json, unsigned short base)
{
    int count = json.get_int(base, "count");
    // Example: 0 or -5 gives 1, 5000 gives 1000, 20 stays 20.
    return unsigned(count < minCount ? minCount : count > maxCount ? maxCount : count);
}

std::unique_ptr<MessageFilter> Copy(MessageFilter const& filter)
{
    // Rebuilds a filter deep by re-adding each topic, author, tag and notification and recursing
    // into the sub-filters. A live filter takes its filter object, so a read that must use the
    // same conditions needs a copy of its own.
    std::unique_ptr<MessageFilter> copy(new MessageFilter(filter.op));
    for (auto const& s : filter.topics) copy->AddTopic(s.c_str());
    for (auto const& s : filter.authors) copy->AddAuthor(s.c_str());
    for (auto const& s : filter.tags) copy->AddTag(s.c_str());
    for (auto const& s : filter.notifies) copy->AddNotification(s.c_str());
    for (auto const& sub : filter.filters) copy->filters.push_back(Copy(*sub));
    return copy;
}

// Calls `f` with every string of the array `member` of `base`.
template <class F> void EachString(json_io& json, unsigned short base, char const* member, F f)
{
    // No such array: f is never called.
    unsigned short list = json.get_array(base, member);
    if (list == json_io::NONE) return;
    // `last` is the cursor that get_string advances; the loop ends when it returns null.
    unsigned short last = json_io::NONE;
    while (char const* value = json.get_string(list, last)) f(value);
}

std::string UrlEncoded(char const* s, size_t length)
{
    // The bytes are copied first, so that `s` need not end at `length`.
    std::string in(s, length);
    // Room for every byte to become a three-character escape, plus the terminator: 10 bytes in
    // gives 31.
    std::vector<char> out(3 * length + 1);
    unsigned written = str::to_url(in.c_str(), out.data(), unsigned(out.size()));
    // Only the `written` characters that str::to_url reports are taken.
    return std::string(out.data(), written);
}

}  // namespace

// ---- one message to the client ----

// The tree of one message, its "mt" and the request's "src"; the numbers are
// written to the scratch, the strings borrowed until the send.
struct MessagesScratch {
    char scratch[4096];
};

// MessagesScratch is a base class, so its array exists before the `json` member that is handed it
// in the constructor.
class MessagesSession::Out : private MessagesScratch {
public:
    Out(MessagesSession* session, char const* mt) : json(scratch)
    {
        root = json.add_object(json_io::NONE, nullptr);
        json.add_string(root, "mt", mt);
        // hasSrc, not the string, decides: a request with an empty src gets an empty src back.
        if (session->hasSrc) json.add_string(root, "src", session->src.c_str());
    }
    // Numbers are formatted into the scratch through `b`, which every call passes on.
    void U64(unsigned short base, char const* name, unsigned long long value) { json.add_ulong64(base, name, value, b); }
    void U32(unsigned short base, char const* name, unsigned value) { json.add_unsigned(base, name, value, b); }

    using MessagesScratch::scratch;
    json_io json;
    char* b = scratch;
    unsigned short root;
};

// ---- the task reports ----

// One report adapter per kind of task, each routing completion and failure to
// the same member of the session, and progress (rows, and the confirmation of
// a reply) to its progress member.
class MessagesSession::Reports {
public:
    // dn and scope get no progress member: their completions send nothing of their own, so no
    // confirmation needs routing to them.
    explicit Reports(MessagesSession* s)
        : post(s, &MessagesSession::PostComplete, &MessagesSession::PostComplete, &MessagesSession::SentTo),
          plain(s, &MessagesSession::PlainComplete, &MessagesSession::PlainComplete, &MessagesSession::SentTo),
          readMessages(s, &MessagesSession::ResultComplete, &MessagesSession::ResultComplete,
                       &MessagesSession::AddRow),
          unreadCount(s, &MessagesSession::UnreadCountComplete, &MessagesSession::UnreadCountComplete,
                      &MessagesSession::SentTo),
          setRead(s, &MessagesSession::SetReadComplete, &MessagesSession::SetReadComplete, &MessagesSession::SentTo),
          like(s, &MessagesSession::LikeComplete, &MessagesSession::LikeComplete, &MessagesSession::SentTo),
          likes(s, &MessagesSession::ResultComplete, &MessagesSession::ResultComplete, &MessagesSession::LikeRow),
          attachments(s, &MessagesSession::AttachmentsComplete, &MessagesSession::AttachmentsComplete,
                      &MessagesSession::SentTo),
          writeFilter(s, &MessagesSession::AddFilterComplete, &MessagesSession::AddFilterComplete,
                      &MessagesSession::SentTo),
          readFilter(s, &MessagesSession::ResultComplete, &MessagesSession::ResultComplete,
                     &MessagesSession::FilterRow),
          readChat(s, &MessagesSession::ReadChatComplete, &MessagesSession::ReadChatComplete,
                   &MessagesSession::ChatRow),
          readChats(s, &MessagesSession::ResultComplete, &MessagesSession::ResultComplete,
                    &MessagesSession::ChatsRow),
          writeGroup(s, &MessagesSession::WriteGroupComplete, &MessagesSession::WriteGroupComplete,
                     &MessagesSession::SentTo),
          readGroups(s, &MessagesSession::ResultComplete, &MessagesSession::ResultComplete,
                     &MessagesSession::GroupRow),
          readMembers(s, &MessagesSession::ResultComplete, &MessagesSession::ResultComplete,
                      &MessagesSession::MemberRow),
          fileBuffer(s, &MessagesSession::FileBufferComplete, &MessagesSession::FileBufferComplete,
                     &MessagesSession::SentTo),
          session(s, &MessagesSession::SessionComplete, &MessagesSession::SessionComplete, &MessagesSession::SentTo),
          dn(s, &MessagesSession::DnRecorded, &MessagesSession::DnRecorded),
          scope(s, &MessagesSession::ScopeChecked, &MessagesSession::ScopeChecked)
    {
    }

    UTaskTemplate<MessagesSession, TaskStoreMessage> post;
    UTaskTemplate<MessagesSession, ITask> plain;
    UTaskTemplate<MessagesSession, TaskReadMessages> readMessages;
    UTaskTemplate<MessagesSession, TaskUnreadCount> unreadCount;
    UTaskTemplate<MessagesSession, TaskSetReadGetContent> setRead;
    UTaskTemplate<MessagesSession, TaskLikeGetContent> like;
    UTaskTemplate<MessagesSession, TaskLikes> likes;
    UTaskTemplate<MessagesSession, IDbFilesList> attachments;
    UTaskTemplate<MessagesSession, TaskWriteFilter> writeFilter;
    UTaskTemplate<MessagesSession, TaskReadFilter> readFilter;
    UTaskTemplate<MessagesSession, TaskReadChat> readChat;
    UTaskTemplate<MessagesSession, TaskReadChats> readChats;
    UTaskTemplate<MessagesSession, TaskWriteGroup> writeGroup;
    UTaskTemplate<MessagesSession, TaskReadGroups> readGroups;
    UTaskTemplate<MessagesSession, TaskReadMembers> readMembers;
    UTaskTemplate<MessagesSession, TaskCreateFileBuffer> fileBuffer;
    UTaskTemplate<MessagesSession, TaskSession> session;
    UTaskTemplate<MessagesSession, TaskSetObjectDn> dn;
    UTaskTemplate<MessagesSession, TaskReadMessage> scope;
};

// ---- life ----

MessagesSession::MessagesSession(Messages* instance, char const* host)
    : AppUpdatesSession(instance, instance->GetWebserverPlugin(), instance->GetLog(), instance),
      instance(instance),
      host(host ? host : ""),
      reports(new Reports(this))
{
    // If no key can be drawn, keyDrawn stays false and the login is refused later in
    // AppWebsocketConnectComplete.
    keyDrawn = MessagesUserSession::NewKey(key);
    // SessionAdd enters the session in the instance; the destructor's SessionRemove takes it out.
    instance->SessionAdd(this);
}

// A session goes with its task only when the task waits for nothing (the
// websocket closed), or when the instance itself goes.
MessagesSession::~MessagesSession()
{
    // Any task still held goes first, then the session leaves the instance and frees both trees.
    delete task;
    instance->SessionRemove(this);
    ClearTrees();
}

int MessagesSession::btree_compare(void* k)
{
    // The key is a uint64_t session id, so sessions are ordered by number.
    uint64_t const id = *static_cast<uint64_t const*>(k);
    return id < SessionId() ? -1 : id > SessionId() ? 1 : 0;
}

int MessagesSession::btree_compare(btree* other)
{
    uint64_t const id = static_cast<MessagesSession*>(other)->SessionId();
    // The const_cast only fits the void* key signature; the key is read, never written.
    return btree_compare(const_cast<uint64_t*>(&id));
}

void MessagesSession::ClearTrees()
{
    // Each pass takes out the leftmost node and frees it, until the root is null.
    while (apps) {
        btree* app = apps->btree_find_left();
        apps = btree::btree_get(apps, app);
        delete static_cast<MessagesApp*>(app);
    }
    while (userSessions) {
        btree* user = userSessions->btree_find_left();
        userSessions = btree::btree_get(userSessions, user);
        delete static_cast<MessagesUserSession*>(user);
    }
}

char const* MessagesSession::AppWebsocketPassword()
{
    return instance->GetAppPassword();
}

char const* MessagesSession::AppWebsocketInstanceDomain()
{
    return instance->GetAppDomain();
}

// The PBX's signalling API speaks for the PBX: no other session gets it, by
// whatever path it would be made.
bool MessagesSession::AppWebsocketApiPermission(char const* api)
{
    // Any api but "PbxSignal" is allowed; that one only when SpeaksForPbx holds.
    return strcmp(api, "PbxSignal") || SpeaksForPbx();
}

bool MessagesSession::SpeaksForPbx() const
{
    // An app object or a system-client login counts as the PBX.
    return appObject || IsSysClientAuthenticated();
}

void MessagesSession::AppWebsocketAppInfo(char const* app, json_io& json, unsigned short base)
{
    // Only the one app name below is given the "apis" object and "hidden"; the info of any other
    // app is left as it is.
    if (!app || strcmp(app, "quenlix-messages-api")) return;
    unsigned short apis = json.add_object(base, "apis");
    unsigned short discussion = json.add_object(apis, "com.quenlix.discussion");
    unsigned short info = json.add_object(discussion, "info");
    json.add_string(info, "url", "quenlix-discussion.htm");
    json.add_bool(base, "hidden", true);
}

// After the login: the user's name in this instance, the apps whose topics
// the user may read, and whether the session is an app object; then the
// display name is recorded before the first request is read.
bool MessagesSession::AppWebsocketConnectComplete(json_io& json, unsigned short base)
{
    std::string name = Sip() ? Sip() : "";
    char const* domain = Domain();
    char const* own = instance->GetAppDomain();
    // With a domain other than the instance's, compared ignoring case, the name becomes
    // "<sip>@<domain>". In the instance's own domain, or with either domain null, it stays the
    // bare sip.
    if (domain && own && strcasecmp(domain, own)) name = name + "@" + domain;
    // One identity per websocket: its filters and user sessions were made for it.
    if (loggedIn && name != sip) {
        log->Log(LOG_APP_WEBSOCKET, "MessagesSession(%08x)::AppWebsocketConnectComplete another user, closing",
                 unsigned(reinterpret_cast<uintptr_t>(this)));
        AppWebsocketClose();
        return false;
    }
    if (!keyDrawn) {
        log->Log(LOG_APP_WEBSOCKET, "MessagesSession(%08x)::AppWebsocketConnectComplete no session key, closing",
                 unsigned(reinterpret_cast<uintptr_t>(this)));
        AppWebsocketClose();
        return false;
    }
    // A new login of the same user rebuilds the app tree and the app object name from this login's
    // info and drops the user sessions.
    ClearTrees();
    loggedIn = true;
    sip = name;
    appName.clear();
    unsigned short info = json.get_object(base, "info");
    if (info != json_io::NONE) {
        unsigned short list = json.get_array(info, "apps");
        if (list != json_io::NONE)
            for (unsigned short last = json_io::NONE, app; (app = json.get_object(list, last)) != json_io::NONE;)
                AddApp(json.get_string(app, "name"));
        char const* appobj = json.get_string(info, "appobj");
        if (appobj) appName = appobj;
    }
    // Only an appobj equal to the session's own name makes an app object; an empty one never does.
    appObject = !appName.empty() && appName == sip;
    // Built only after the app tree is filled, since the scope lists those apps.
    scope = ScopeFilter();
    // Begin without a result mt: the recording answers nothing, but it clears the request state.
    Begin(nullptr);
    // Run marks the task busy, so a close during the recording leaves the deletion to DnRecorded.
    Run(new TaskSetObjectDn(instance->GetDatabase(), sip.c_str(), Dn()), &reports->dn);
    return false;
}

void MessagesSession::DnRecorded(TaskSetObjectDn* recorded)
{
    // A failed recording is only logged; the session goes on.
    if (recorded->failed) Failure("display name");
    if (Gone()) return;
    // No follow-up is set, so EndTask just deletes the task.
    EndTask();
    AppWebsocketMessageComplete();
}

// The filters are gone already. A task that waits only for a send goes at
// once; one still at work reports first (Gone).
void MessagesSession::AppWebsocketClosed()
{
    closed = true;
    // taskBusy is false when the task waits only for a send confirmation, which can no longer
    // come.
    if (task && taskBusy) return;
    EndTask();
    delete this;
}

// An app name is cut at "@" when the domain after it is the instance's, and
// at "~".
void MessagesSession::AddApp(char const* name)
{
    // A null name is ignored.
    if (!name) return;
    std::string app = name;
    size_t at = app.find('@');
    char const* own = instance->GetAppDomain();
    // The rest after "@" is compared as a whole and case-sensitively. With own domain "d":
    // "sales@d" becomes "sales", "sales@d~2" becomes "sales@d" at the tilde, "team~2" becomes
    // "team".
    if (at != std::string::npos && own && app.compare(at + 1, std::string::npos, own) == 0) app.resize(at);
    size_t tilde = app.find('~');
    if (tilde != std::string::npos) app.resize(tilde);
    // Duplicates are skipped, so each name is in the tree once.
    if (AppRead(app.c_str())) return;
    apps = btree::btree_put(apps, new MessagesApp(app));
}

bool MessagesSession::AppRead(char const* name) const
{
    // The name is the search key, as MessagesApp's key compare expects.
    return btree::btree_find(apps, name) != nullptr;
}

MessagesUserSession* MessagesSession::UserSession(uint64_t id) const
{
    return static_cast<MessagesUserSession*>(btree::btree_find(userSessions, &id));
}

void MessagesSession::EndUserSession(uint64_t id)
{
    // An id that is not in the tree is ignored.
    if (MessagesUserSession* user = UserSession(id)) {
        userSessions = btree::btree_get(userSessions, user);
        delete user;
    }
}

// ---- filters ----

// Every app the user may read, then the user's own topic.
std::unique_ptr<MessageFilter> MessagesSession::ScopeFilter() const
{
    // An OR over the topics added below.
    std::unique_ptr<MessageFilter> filter(new MessageFilter(MessageFilter::OR));
    for (btree* app = btree::btree_find_left(apps); app;) {
        MessagesApp* entry = static_cast<MessagesApp*>(app);
        filter->AddTopic(entry->name.c_str());
        // The next entry is found from the current name; the loop ends when none follows.
        app = btree::btree_find_next_left(apps, entry->name.c_str());
    }
    filter->AddTopic(sip.c_str());
    return filter;
}

bool MessagesSession::InScope(MessageContent const& message) const
{
    // Without a scope, before the login, nothing is in scope.
    return scope && scope->check(&message);
}

std::unique_ptr<MessageFilter> MessagesSession::jsonFilter(json_io& json, unsigned short object,
                                                           MessageFilter::opType op)
{
    // An app object's filter is taken as the client wrote it, with no scope added.
    if (appObject) {
        std::unique_ptr<MessageFilter> filter(new MessageFilter(op));
        if (object != json_io::NONE) ParseFilter(json, object, *filter);
        return filter;
    }
    // Everybody else gets an AND of the client's filter (with `op`) and a copy of the scope, so no
    // request reads beyond the apps and topic the user may read. With no filter object, only the
    // scope is left.
    std::unique_ptr<MessageFilter> filter(new MessageFilter(MessageFilter::AND));
    if (object != json_io::NONE) ParseFilter(json, object, *filter->AddFilter(op));
    filter->filters.push_back(Copy(*scope));
    return filter;
}

void MessagesSession::ParseFilter(json_io& json, unsigned short object, MessageFilter& filter)
{
    char const* op = json.get_string(object, "op");
    // Only "or" changes the op; anything else keeps the one the filter came with.
    if (op && !strcmp(op, "or")) filter.op = MessageFilter::OR;
    unsigned short topics = json.get_array(object, "topics");
    if (topics != json_io::NONE) {
        bool named = false;
        unsigned short last = json_io::NONE;
        while (char const* topic = json.get_string(topics, last)) {
            // Entries "." are skipped; when the array holds only such entries, or none, the scope
            // stands in for the topics.
            if (!strcmp(topic, ".")) continue;
            named = true;
            // A topic that is neither the user's own nor a readable app is added as "-" instead of
            // itself.
            filter.AddTopic(topic == sip || AppRead(topic) ? topic : "-");
        }
        if (!named) filter.filters.push_back(Copy(*scope));
    }
    EachString(json, object, "tags", [&](char const* tag) { filter.AddTag(tag); });
    EachString(json, object, "authors", [&](char const* author) { filter.AddAuthor(author); });
    EachString(json, object, "notifies", [&](char const* name) { filter.AddNotification(name); });
    unsigned short subs = json.get_array(object, "filters");
    if (subs == json_io::NONE) return;
    // Each sub-filter recurses, starting as AND unless its own "op" says "or".
    for (unsigned short last = json_io::NONE, sub; (sub = json.get_object(subs, last)) != json_io::NONE;)
        ParseFilter(json, sub, *filter.AddFilter(MessageFilter::AND));
}

char const* MessagesSession::Acting(json_io& json, unsigned short base, char const* member) const
{
    // Only an app object may act for someone named in the request. Anybody else, and an app object
    // that names nobody, acts as the session's own name.
    char const* named = appObject ? json.get_string(base, member) : nullptr;
    return named ? named : sip.c_str();
}

// ---- the request's frame ----

MessagesSession::Request const MessagesSession::requests[] = {
    {"Post", &MessagesSession::Post},
    {"Update", &MessagesSession::Update},
    {"Delete", &MessagesSession::Delete},
    {"Discussion", &MessagesSession::Discussion},
    {"SetFilter", &MessagesSession::SetFilter},
    {"GetMore", &MessagesSession::GetMore},
    {"SetUnreadFilter", &MessagesSession::SetUnreadFilter},
    {"SetRead", &MessagesSession::SetRead},
    {"Like", &MessagesSession::Like},
    {"UnLike", &MessagesSession::UnLike},
    {"Likes", &MessagesSession::Likes},
    {"Attachments", &MessagesSession::Attachments},
    {"AddFilter", &MessagesSession::AddFilter},
    {"GetFilter", &MessagesSession::GetFilter},
    {"DelFilter", &MessagesSession::DelFilter},
    {"UpdateFilter", &MessagesSession::UpdateFilter},
    {"ReadChat", &MessagesSession::ReadChat},
    {"DeleteChat", &MessagesSession::DeleteChat},
    {"ReadChats", &MessagesSession::ReadChats},
    {"WriteGroup", &MessagesSession::WriteGroup},
    {"ReadGroups", &MessagesSession::ReadGroups},
    {"ReadMembers", &MessagesSession::ReadMembers},
    {"WriteMember", &MessagesSession::WriteMember},
    {"CreateFileBuffer", &MessagesSession::CreateFileBuffer},
    {"Session", &MessagesSession::Session},
    {"SessionClose", &MessagesSession::SessionClose},
    {"PbxInfo", &MessagesSession::PbxInfo},
    {"RegisterResult", &MessagesSession::RegisterResult},
};

void MessagesSession::AppWebsocketMessage(json_io& json, unsigned short base, char const* mt, char const* src)
{
    // Stored before dispatch, so every reply of this request, rows included, carries the same src.
    hasSrc = src != nullptr;
    this->src = src ? src : "";
    // The first table entry whose mt matches exactly takes the request and ends it in its own
    // time.
    for (auto const& request : requests)
        if (!strcmp(mt, request.mt)) return (this->*request.handle)(json, base);
    // Not a message of this app: nothing is sent.
    AppWebsocketMessageComplete();
}

void MessagesSession::Begin(char const* mt)
{
    // Every handler calls Begin first: these flags belong to one request and would otherwise carry
    // into the next.
    resultMt = mt;
    replied = false;
    alone = false;
    followUp = nullptr;
    replySessionKey = false;
    replyError = false;
    initial = false;
    withUnread = false;
    readFilter.reset();
}

// The task may report from within Start: nothing is touched after it.
void MessagesSession::Run(ITask* started, UTask* user)
{
    // Set before Start, so a report from within Start already finds them.
    task = started;
    taskBusy = true;
    started->Start(user);
}

void MessagesSession::Respond(Out& out, bool final)
{
    // A reply means the task is no longer at work: until it is confirmed, a close may delete the
    // session at once.
    taskBusy = false;
    if (final) replied = true;
    SendResponse(out.json, out.scratch);
}

void MessagesSession::RespondAlone(Out& out)
{
    // A reply with no task: ResponseSent ends the request once it is confirmed.
    alone = true;
    SendResponse(out.json, out.scratch);
}

// Once no reply is unconfirmed, the task hears of it through its report's
// progress member; a reply without task ends the request here.
void MessagesSession::ResponseSent()
{
    if (Responses()) return;
    // With a task, the confirmation goes to it as progress and so reaches SentTo or Paced through
    // its report.
    if (task) return task->Progress(responseSent);
    // Neither a task nor a lone reply waits: the confirmation needs no further step.
    if (!alone) return;
    alone = false;
    AppWebsocketMessageComplete();
}

template <class T> void MessagesSession::SentTo(T*, unsigned progress)
{
    // Only the confirmation ends the request; any other progress is ignored.
    if (progress == responseSent) Finish();
}

template <class T> bool MessagesSession::Paced(T* rows, unsigned progress)
{
    // A row arrived: true only when the session closed, in which case Gone has already deleted it
    // and the caller must return; false lets the caller send the row.
    if (progress != responseSent) return Gone();
    // A confirmation after the final reply ends the request.
    if (replied) {
        Finish();
        return true;
    }
    // A confirmation after a row fetches the next one; the task is busy again until that row is
    // sent.
    taskBusy = true;
    rows->Next();
    return true;
}

void MessagesSession::Finish()
{
    // Any follow-up runs before the next request is let in.
    EndTask();
    AppWebsocketMessageComplete();
}

void MessagesSession::EndTask()
{
    // The members are cleared before the follow-up runs, and the follow-up is handed the ended
    // task instead of it being deleted here.
    ITask* ended = task;
    FollowUp next = followUp;
    task = nullptr;
    followUp = nullptr;
    if (next)
        (this->*next)(ended);
    else
        delete ended;
    // The read filter lives as long as the task that reads with it.
    readFilter.reset();
}

bool MessagesSession::Gone()
{
    // Called first in every report: on a closed socket it ends the task and deletes the session,
    // and the caller must return at once.
    if (!closed) return false;
    EndTask();
    delete this;
    return true;
}

void MessagesSession::Failure(char const* what)
{
    log->Log(LOG_APP_WEBSOCKET, "MessagesSession(%08x)::%s failed", unsigned(reinterpret_cast<uintptr_t>(this)), what);
}

template <class T> void MessagesSession::ResultComplete(T*)
{
    // The rows are all sent; success and failure answer alike, with only "mt" and src.
    if (Gone()) return;
    Out out(this, resultMt);
    Respond(out, true);
}

// Requests whose reply says only whether they succeeded.
void MessagesSession::PlainComplete(ITask* done)
{
    if (Gone()) return;
    Out out(this, resultMt);
    if (replySessionKey) {
        out.U64(out.root, "session", SessionId());
        out.U64(out.root, "key", key);
    }
    // "error" is added only where the request set replyError.
    if (replyError && done->failed) out.json.add_bool(out.root, "error", true);
    Respond(out, true);
}

// ---- posts, edits, deletions ----

// A text that could not be sent back in one message is refused, before
// anything is stored.
void MessagesSession::Post(json_io& json, unsigned short base)
{
    Begin("PostResult");
    replySessionKey = true;
    char const* author = Acting(json, base, "author");
    char const* topic = json.get_string(base, "topic");
    char const* text = json.get_string(base, "text");
    // The three escaped lengths together must leave envelope bytes free; a null string counts 0.
    if (!Fits(EscapedLength(text) + EscapedLength(author) + EscapedLength(topic))) return Refuse();
    auto post = new TaskStoreMessage(instance->GetDatabase(), json.get_string(base, "filterSrc"),
                                     json.get_unsigned(base, "type"), json.get_ulong64(base, "repliesTo"), author,
                                     topic, text);
    EachString(json, base, "notify", [&](char const* name) { post->AddNotification(name); });
    EachString(json, base, "tags", [&](char const* tag) { post->AddTag(tag); });
    post->SetAttach(json.get_string(base, "attach"));
    Run(post, &reports->post);
}

void MessagesSession::PostComplete(TaskStoreMessage* post)
{
    // Set before Gone: a closing session still runs the follow-up through EndTask, so the live
    // updates go out anyway.
    if (!post->failed) followUp = &MessagesSession::PostFollowUp;
    // The files named by URL are fetched whether or not the poster is still there.
    if (!post->failed) MessagesAttach::Start(instance, post->id, post->Attach());
    if (Gone()) return;
    Out out(this, resultMt);
    out.U64(out.root, "session", SessionId());
    out.U64(out.root, "key", key);
    if (post->failed) out.json.add_bool(out.root, "error", true);
    // "id" and "addsTo" only when nonzero.
    if (post->id) out.U64(out.root, "id", post->id);
    if (post->discussion) out.U64(out.root, "addsTo", post->discussion);
    Respond(out, true);
}

// The others see the new message live, and their unread counts grow; the
// post task lives on as the content until both updates have let go of it.
void MessagesSession::PostFollowUp(ITask* done)
{
    auto post = static_cast<TaskStoreMessage*>(done);
    MessagesUpdateContent hold(post);
    // The post's discussion becomes its addsTo before the updates read the content.
    post->addsTo = post->discussion;
    MessagesUpdateMessage::Start(instance, SessionId(), post->FilterSrc(), 0, post, false);
    // The delta 1 reaches the read filters, which send it as "SetUnread".
    instance->StartUpdate(new MessagesUpdateRead(instance->ReadFilters(), post, 1, 0, nullptr));
}

void MessagesSession::Update(json_io& json, unsigned short base)
{
    Begin("UpdateResult");
    replySessionKey = true;
    replyError = true;
    char const* text = json.get_string(base, "text");
    // Only the text is measured here.
    if (!Fits(EscapedLength(text))) return Refuse();
    // The editor is always the session's own name, never one acted for.
    auto update = new TaskUpdateMessage(instance->GetDatabase(), json.get_ulong64(base, "id"), sip.c_str(), text);
    EachString(json, base, "notify", [&](char const* name) { update->AddNotification(name); });
    EachString(json, base, "tags", [&](char const* tag) { update->AddTag(tag); });
    Run(update, &reports->plain);
}

void MessagesSession::Delete(json_io& json, unsigned short base)
{
    Begin("DeleteResult");
    replyError = true;
    Run(new TaskDeleteMessage(instance->GetDatabase(), json.get_ulong64(base, "id"), sip.c_str()), &reports->plain);
}

// The final reply of a request refused before any task: its error form.
void MessagesSession::Refuse()
{
    Out out(this, resultMt);
    if (replySessionKey) {
        out.U64(out.root, "session", SessionId());
        out.U64(out.root, "key", key);
    }
    out.json.add_bool(out.root, "error", true);
    RespondAlone(out);
}

// ---- lists of messages ----

void MessagesSession::Discussion(json_io& json, unsigned short base)
{
    Begin("DiscussionResult");
    // Every row carries "initial" when addsTo is 0 or below.
    initial = json.get_long64(base, "addsTo") <= 0;
    // An app object reads without a filter; everybody else only within the scope.
    if (!appObject) readFilter = Copy(*scope);
    Run(new TaskReadMessages(instance->GetDatabase(), ListCount(json, base), json.get_ulong64(base, "discussion"),
                             true, false, sip.c_str(), readFilter.get(), 0, 0),
        &reports->readMessages);
}

// The list's live filter first, so that nothing posted while the list is
// read is missed; the read gets the same filter.
void MessagesSession::SetFilter(json_io& json, unsigned short base)
{
    Begin("SetFilterResult");
    long long const addsTo = json.get_long64(base, "addsTo");
    bool const liked = json.get_bool(base, "liked");
    initial = addsTo <= 0;
    std::unique_ptr<MessageFilter> filter = jsonFilter(json, json.get_object(base, "filter"), MessageFilter::AND);
    // The read keeps its own copy, since the filter object moves into the live filter.
    readFilter = Copy(*filter);
    auto live = new MessagesFilter(instance->MessageFilters(), this, hasSrc ? src.c_str() : nullptr,
                                   std::move(filter), liked, false);
    // A live filter the registry did not take is dropped; the read still runs with the copy.
    if (!live->Registered()) delete live;
    Run(new TaskReadMessages(instance->GetDatabase(), ListCount(json, base), (unsigned long long)addsTo, false, liked,
                             json.get_bool(base, "read") ? sip.c_str() : nullptr, readFilter.get(), 0, 0),
        &reports->readMessages);
}

void MessagesSession::GetMore(json_io& json, unsigned short base)
{
    Begin("GetMoreResult");
    long long const addsTo = json.get_long64(base, "addsTo");
    unsigned long long const time = json.get_ulong64(base, "timestamp");
    // "initial" only for a page from the start: no timestamp and no positive addsTo.
    initial = !time && addsTo <= 0;
    // The live filter found under this src decides what more is read; without one, the scope
    // applies as in Discussion.
    auto live = static_cast<MessagesFilter*>(AppFilterGet(instance->MessageFilters(), hasSrc ? src.c_str() : nullptr));
    if (live)
        readFilter = Copy(live->Filter());
    else if (!appObject)
        readFilter = Copy(*scope);
    Run(new TaskReadMessages(instance->GetDatabase(), ListCount(json, base), (unsigned long long)addsTo, false,
                             json.get_bool(base, "liked"), json.get_bool(base, "read") ? sip.c_str() : nullptr,
                             readFilter.get(), time, json.get_ulong64(base, "id")),
        &reports->readMessages);
}

void MessagesSession::AddRow(TaskReadMessages* read, unsigned progress)
{
    if (Paced(read, progress)) return;
    unsigned long long id, addsTo, repliesTo, time, rtime, readTime;
    char const *author, *dn, *topic, *text;
    unsigned rcount, likes, unread;
    bool like;
    read->Get(id, addsTo, repliesTo, author, dn, topic, text, time, rtime, rcount, likes, like, readTime, unread);
    Out out(this, "Add");
    // The other rows of the list carry no "initial" at all.
    if (initial) out.json.add_bool(out.root, "initial", true);
    unsigned short msg = out.json.add_object(out.root, "msg");
    out.U64(msg, "id", id);
    out.U64(msg, "addsTo", addsTo);
    out.U64(msg, "repliesTo", repliesTo);
    out.json.add_string(msg, "author", author);
    out.json.add_string(msg, "dn", dn);
    out.json.add_string(msg, "topic", topic);
    out.json.add_string(msg, "text", text);
    out.U64(msg, "timestamp", time);
    out.U64(msg, "rtimestamp", rtime);
    out.U32(msg, "replies", rcount);
    out.U32(msg, "likes", likes);
    out.json.add_bool(msg, "like", like);
    out.U64(msg, "read", readTime);
    out.U32(msg, "unread", unread);
    // Not final: once it is confirmed, Paced fetches the next row.
    Respond(out, false);
}

void MessagesSession::SetUnreadFilter(json_io& json, unsigned short base)
{
    Begin("SetUnreadFilterResult");
    std::unique_ptr<MessageFilter> filter = jsonFilter(json, json.get_object(base, "filter"), MessageFilter::AND);
    readFilter = Copy(*filter);
    auto live = new MessagesFilterRead(instance->ReadFilters(), this, hasSrc ? src.c_str() : nullptr, sip.c_str(),
                                       std::move(filter));
    if (!live->Registered()) delete live;
    // The count reads with the copy, while the live filter follows the changes from now on.
    Run(new TaskUnreadCount(instance->GetDatabase(), sip.c_str(), readFilter.get(), 0), &reports->unreadCount);
}

void MessagesSession::UnreadCountComplete(TaskUnreadCount* count)
{
    if (Gone()) return;
    Out out(this, resultMt);
    // A failed count answers without "count".
    if (!count->failed) out.U64(out.root, "count", count->Get());
    Respond(out, true);
}

// ---- requests that name a message ----

void MessagesSession::Scoped(uint64_t id, ScopedStart start)
{
    // Kept for ScopeChecked, which runs only after the check task.
    scopedStart = start;
    scopedId = id;
    // An app object skips the check and starts the request at once.
    if (appObject) return (this->*start)(id);
    Run(new TaskReadMessage(instance->GetDatabase(), id), &reports->scope);
}

void MessagesSession::ScopeChecked(TaskReadMessage* check)
{
    // The request goes on with id 0 when the message is missing or out of scope.
    bool inScope = false;
    if (!check->failed) {
        MessageContent content(0, 0, 0, nullptr, nullptr, nullptr);
        check->Get(content);
        // A message without a topic is out of scope.
        inScope = content.topic && InScope(content);
    }
    // The check task is deleted here rather than by EndTask, so no follow-up runs and readFilter
    // stays.
    task = nullptr;
    delete check;
    // Closed during the check: no request is started.
    if (closed) {
        delete this;
        return;
    }
    (this->*scopedStart)(inScope ? scopedId : 0);
}

void MessagesSession::SetRead(json_io& json, unsigned short base)
{
    Begin("SetReadResult");
    Scoped(json.get_ulong64(base, "id"), &MessagesSession::StartSetRead);
}

void MessagesSession::StartSetRead(uint64_t id)
{
    Run(new TaskSetReadGetContent(instance->GetDatabase(), id, sip.c_str()), &reports->setRead);
}

void MessagesSession::SetReadComplete(TaskSetReadGetContent* read)
{
    // Set before Gone, as in PostComplete, so the update goes out even for a closing session.
    if (!read->failed) followUp = &MessagesSession::SetReadFollowUp;
    if (Gone()) return;
    Out out(this, resultMt);
    // A failed request answers without "id".
    if (!read->failed) out.U64(out.root, "id", read->id);
    Respond(out, true);
}

// The reader's read filters count one unread message less.
void MessagesSession::SetReadFollowUp(ITask* done)
{
    auto read = static_cast<TaskSetReadGetContent*>(done);
    MessagesUpdateContent hold(read);
    // The delta -1 reaches the read filters, which send it as "SetRead".
    instance->StartUpdate(new MessagesUpdateRead(instance->ReadFilters(), read, -1, 0, sip.c_str()));
}

void MessagesSession::Like(json_io& json, unsigned short base)
{
    Begin("LikeResult");
    Scoped(json.get_ulong64(base, "id"), &MessagesSession::StartLike);
}

void MessagesSession::StartLike(uint64_t id)
{
    Run(new TaskLikeGetContent(instance->GetDatabase(), id, sip.c_str()), &reports->like);
}

void MessagesSession::LikeComplete(TaskLikeGetContent* like)
{
    // Only a like that was newly stored produces a live update.
    if (!like->failed && like->Stored()) followUp = &MessagesSession::LikeFollowUp;
    if (Gone()) return;
    Out out(this, resultMt);
    // The id sent back is the one requested.
    if (!like->failed) out.U64(out.root, "id", scopedId);
    Respond(out, true);
}

// The lists of liked messages see the message as stored.
void MessagesSession::LikeFollowUp(ITask* done)
{
    auto like = static_cast<TaskLikeGetContent*>(done);
    MessagesUpdateContent hold(like);
    MessagesUpdateMessage::Start(instance, SessionId(), nullptr, 0, like, true);
}

void MessagesSession::UnLike(json_io& json, unsigned short base)
{
    Begin("UnLikeResult");
    Scoped(json.get_ulong64(base, "id"), &MessagesSession::StartUnLike);
}

void MessagesSession::StartUnLike(uint64_t id)
{
    Run(new TaskUnLike(instance->GetDatabase(), id, sip.c_str()), &reports->plain);
}

void MessagesSession::Likes(json_io& json, unsigned short base)
{
    Begin("LikesResult");
    Scoped(json.get_ulong64(base, "id"), &MessagesSession::StartLikes);
}

void MessagesSession::StartLikes(uint64_t id)
{
    // At most listLimit likers, each sent as its own "Like" row.
    Run(new TaskLikes(instance->GetDatabase(), id, hasSrc ? src.c_str() : nullptr, listLimit), &reports->likes);
}

void MessagesSession::LikeRow(TaskLikes* likes, unsigned progress)
{
    if (Paced(likes, progress)) return;
    unsigned long long id, time;
    char const *liker, *likesSrc;
    likes->Get(id, liker, time, likesSrc);
    Out out(this, "Like");
    out.U64(out.root, "id", id);
    out.json.add_string(out.root, "sip", liker);
    out.U64(out.root, "time", time);
    Respond(out, false);
}

void MessagesSession::Attachments(json_io& json, unsigned short base)
{
    Begin("AttachmentsResult");
    Scoped(json.get_ulong64(base, "id"), &MessagesSession::StartAttachments);
}

void MessagesSession::StartAttachments(uint64_t id)
{
    IDbFiles* files = instance->GetDbFiles();
    if (!files) {
        Out out(this, resultMt);
        // Without the files service the reply is an empty "files" list.
        out.json.add_array(out.root, "files");
        return RespondAlone(out);
    }
    // The list is not started through Run, so its state is set by hand.
    taskBusy = true;
    task = files->List(&reports->attachments, id, listLimit);
}

// The files of the message, each with the URL the file API serves it under
// for this session.
void MessagesSession::AttachmentsComplete(IDbFilesList* list)
{
    if (Gone()) return;
    Out out(this, resultMt);
    unsigned short files = out.json.add_array(out.root, "files");
    std::vector<std::string> urls;
    // The reply borrows these strings until Respond; the reserve keeps push_back from moving them.
    urls.reserve(listLimit);
    unsigned long long id;
    char const* name;
    long long length;
    bool isFolder;
    // The loop stops at a failure, at listLimit entries, or when Get finds no more.
    for (; !list->failed && urls.size() < listLimit && list->Get(id, name, length, isFolder, nullptr, nullptr);
         list->Next()) {
        // A file still being written, or cut short by a write that never
        // finished, is not offered: the file API would not serve it.
        if (length < 0 || list->Incomplete()) continue;
        // The file id, the URL-encoded name, and the session's id and key for the file API's
        // check.
        urls.push_back("files/" + std::to_string(id) + "/" + UrlEncoded(name, strlen(name)) +
                       "?session=" + std::to_string(SessionId()) + "&key=" + std::to_string(key));
        unsigned short file = out.json.add_object(files, nullptr);
        out.U64(file, "id", id);
        out.json.add_string(file, "url", urls.back().c_str());
        out.json.add_string(file, "name", name);
        // Not in the reply as first designed, but what a download link shows.
        out.U64(file, "size", (unsigned long long)length);
    }
    Respond(out, true);
}

// ---- saved filters ----

// The filter's JSON text; false when it is too long to be stored and read
// back in one message together with its label.
static bool FilterText(json_io& json, unsigned short object, char const* label, std::vector<char>& text)
{
    // One websocket message of room: a filter that cannot be written into it is refused at once.
    text.assign(WS_MAX_DATA_SIZE, 0);
    char* out = text.data();
    // No filter object, or one json_io cannot write into the buffer, also gives false.
    if (object == json_io::NONE || !json.write(object, out, (unsigned short)(text.size() - 1))) return false;
    // The text is measured as it was written: it is read back as raw JSON, while the label is
    // escaped.
    return Fits(size_t(out - text.data()) + EscapedLength(label));
}

void MessagesSession::AddFilter(json_io& json, unsigned short base)
{
    Begin("AddFilterResult");
    char const* label = json.get_string(base, "text");
    std::vector<char> text;
    if (!FilterText(json, json.get_object(base, "filter"), label, text)) {
        Out out(this, resultMt);
        // A filter too long to store gets a reply without "id" and without an error flag.
        return RespondAlone(out);
    }
    Run(new TaskWriteFilter(instance->GetDatabase(), sip.c_str(), 0, text.data(), label, false),
        &reports->writeFilter);
}

void MessagesSession::AddFilterComplete(TaskWriteFilter* write)
{
    if (Gone()) return;
    Out out(this, resultMt);
    // "id" only for a success with a nonzero id.
    if (!write->failed && write->GetId()) out.U64(out.root, "id", write->GetId());
    Respond(out, true);
}

void MessagesSession::UpdateFilter(json_io& json, unsigned short base)
{
    Begin("UpdateFilterResult");
    char const* label = json.get_string(base, "text");
    std::vector<char> text;
    if (!FilterText(json, json.get_object(base, "filter"), label, text)) {
        Out out(this, resultMt);
        return RespondAlone(out);
    }
    // "id" names the filter to change; "seq" goes to the task as it is.
    Run(new TaskWriteFilter(instance->GetDatabase(), sip.c_str(), json.get_ulong64(base, "id"), text.data(), label,
                            json.get_bool(base, "seq")),
        &reports->plain);
}

void MessagesSession::DelFilter(json_io& json, unsigned short base)
{
    Begin("DelFilterResult");
    // The same write task, given no text and no label.
    Run(new TaskWriteFilter(instance->GetDatabase(), sip.c_str(), json.get_ulong64(base, "id"), nullptr, nullptr,
                            false),
        &reports->plain);
}

void MessagesSession::GetFilter(json_io& json, unsigned short base)
{
    Begin("GetFilterResult");
    Run(new TaskReadFilter(instance->GetDatabase(), sip.c_str(), json.get_ulong64(base, "id")), &reports->readFilter);
}

void MessagesSession::FilterRow(TaskReadFilter* read, unsigned progress)
{
    if (Paced(read, progress)) return;
    unsigned long long id;
    char const *filter, *label;
    read->Get(id, filter, label);
    Out out(this, "AddFilter");
    out.U64(out.root, "id", id);
    // The stored filter text goes into the reply as raw JSON, the label as a string.
    out.json.add_json(out.root, "filter", filter);
    out.json.add_string(out.root, "text", label);
    Respond(out, false);
}

// ---- chats ----

// An app object may read the inbox of a user for one of its user sessions:
// the attachment URLs then carry that user session's key.
void MessagesSession::ReadChat(json_io& json, unsigned short base)
{
    Begin("ReadChatResult");
    // Kept beyond the request, since ReadChatFollowUp reads it after the task has ended.
    chatTopic = Acting(json, base, "topic");
    unsigned long long usersession = 0, usersessionKey = key;
    MessagesUserSession* user = appObject ? UserSession(json.get_ulong64(base, "session")) : nullptr;
    char const* userName = json.get_string(base, "user");
    // A user session counts only when the named user equals its recorded name; otherwise the id
    // stays 0 and the session's own key is used.
    if (user && userName && user->name == userName) {
        usersession = user->id;
        usersessionKey = user->key;
    }
    unsigned count = json.get_unsigned(base, "count");
    // Unlike ListCount there is no lower bound here: 0 goes to the task as it is.
    if (count > unsigned(maxCount)) count = maxCount;
    Run(new TaskReadChat(instance->GetDatabase(), chatTopic.c_str(), json.get_string(base, "sip"),
                         json.get_ulong64(base, "older"), json.get_bool(base, "noind"), count, usersession,
                         usersessionKey),
        &reports->readChat);
}

void MessagesSession::ChatRow(TaskReadChat* read, unsigned progress)
{
    if (Paced(read, progress)) return;
    unsigned long long id, time, usersession, usersessionKey;
    char const *author, *dn, *text, *attached;
    read->Get(id, author, dn, text, time, attached, usersession, usersessionKey);
    Out out(this, "ReadChatInd");
    unsigned short msg = out.json.add_object(out.root, "msg");
    out.U64(msg, "id", id);
    out.json.add_string(msg, "author", author);
    out.json.add_string(msg, "dn", dn);
    out.json.add_string(msg, "text", text);
    out.U64(msg, "timestamp", time);
    // Entries "<file id>/<name>", separated by spaces; as many as the
    // message has room for.
    std::vector<std::string> values;
    // What the message has left after the envelope and the text; each file costs its escaped URL
    // and name plus 32 bytes of JSON around them.
    size_t room = WS_MAX_DATA_SIZE - envelope - EscapedLength(text);
    for (char const* entry = attached; entry && *entry;) {
        // Example: "12/a%20b  13/c" gives entries "12/a%20b" and "13/c", and the name decodes to
        // "a b"; an entry without "/" is skipped.
        size_t const length = strcspn(entry, " ");
        char const* slash = static_cast<char const*>(memchr(entry, '/', length));
        if (slash) {
            std::string name(slash + 1, entry + length - slash - 1);
            name.resize(str::from_url(&name[0]));
            std::string url = FileUrl(std::string(entry, slash).c_str(), name, usersession, usersessionKey);
            size_t const cost = EscapedLength(url.c_str()) + EscapedLength(name.c_str()) + 32;
            // The list ends at the first file that does not fit; values holds URL and name in
            // pairs, so at most 100 files are listed.
            if (cost > room || values.size() >= 2 * maxAttached) break;
            room -= cost;
            values.push_back(std::move(url));
            values.push_back(std::move(name));
        }
        entry += length;
        // Runs of spaces between entries are skipped.
        entry += strspn(entry, " ");
    }
    if (!values.empty()) {
        unsigned short files = out.json.add_array(msg, "attached");
        for (size_t i = 0; i < values.size(); i += 2) {
            unsigned short file = out.json.add_object(files, nullptr);
            out.json.add_string(file, "url", values[i].c_str());
            out.json.add_string(file, "name", values[i + 1].c_str());
        }
    }
    Respond(out, false);
}

void MessagesSession::ReadChatComplete(TaskReadChat* read)
{
    // Set even for a failed read, so the inbox's read filters are told in either case.
    followUp = &MessagesSession::ReadChatFollowUp;
    (void)read;
    if (Gone()) return;
    Out out(this, resultMt);
    Respond(out, true);
}

// The owner's read filters learn the new unread count of the inbox.
void MessagesSession::ReadChatFollowUp(ITask* done)
{
    delete done;
    MessagesUpdateReadChat::Start(instance, chatTopic.c_str());
}

void MessagesSession::DeleteChat(json_io& json, unsigned short base)
{
    Begin("DeleteChatResult");
    Run(new TaskDeleteChat(instance->GetDatabase(), Acting(json, base, "topic"), json.get_string(base, "sip")),
        &reports->plain);
}

void MessagesSession::ReadChats(json_io& json, unsigned short base)
{
    Begin("ReadChatsResult");
    // Kept for ChatsRow, which adds "unread" only when it was asked for.
    withUnread = json.get_bool(base, "unread");
    Run(new TaskReadChats(instance->GetDatabase(), Acting(json, base, "topic"), withUnread), &reports->readChats);
}

void MessagesSession::ChatsRow(TaskReadChats* read, unsigned progress)
{
    if (Paced(read, progress)) return;
    char const *partner, *dn;
    bool grp;
    unsigned long long time;
    unsigned count;
    read->Get(partner, dn, grp, time, count);
    Out out(this, "ReadChatsInd");
    out.json.add_string(out.root, "sip", partner);
    out.json.add_string(out.root, "dn", dn);
    // "grp" appears only for a group chat.
    if (grp) out.json.add_bool(out.root, "grp", true);
    out.U64(out.root, "timestamp", time);
    if (withUnread) out.U32(out.root, "unread", count);
    Respond(out, false);
}

// ---- groups ----

// Groups are named after the app object: without one no group is made.
void MessagesSession::WriteGroup(json_io& json, unsigned short base)
{
    Begin("WriteGroupResult");
    unsigned long long const id = json.get_ulong64(base, "id");
    // A new group (id 0) needs the app object's name; an existing id goes on without one.
    if (!id && appName.empty()) {
        Out out(this, resultMt);
        return RespondAlone(out);
    }
    auto write = new TaskWriteGroup(instance->GetDatabase(), id, json.get_string(base, "grp"),
                                    json.get_string(base, "dn"), Acting(json, base, "user"), appName.c_str());
    // Only an app object's write is marked trusted.
    if (appObject) write->Trust();
    Run(write, &reports->writeGroup);
}

void MessagesSession::WriteGroupComplete(TaskWriteGroup* write)
{
    if (Gone()) return;
    Out out(this, resultMt);
    unsigned long long id;
    char const* group;
    // Get is called even on failure; only a success puts "id" and "sip" in the reply.
    write->Get(id, group);
    if (!write->failed) {
        out.U64(out.root, "id", id);
        out.json.add_string(out.root, "sip", group);
    }
    Respond(out, true);
}

void MessagesSession::ReadGroups(json_io& json, unsigned short base)
{
    Begin("ReadGroupsResult");
    Run(new TaskReadGroups(instance->GetDatabase(), Acting(json, base, "user")), &reports->readGroups);
}

void MessagesSession::GroupRow(TaskReadGroups* read, unsigned progress)
{
    if (Paced(read, progress)) return;
    unsigned long long id;
    char const *group, *dn;
    read->Get(id, group, dn);
    Out out(this, "ReadGroupsInd");
    out.U64(out.root, "id", id);
    out.json.add_string(out.root, "sip", group);
    out.json.add_string(out.root, "dn", dn);
    Respond(out, false);
}

void MessagesSession::ReadMembers(json_io& json, unsigned short base)
{
    Begin("ReadMembersResult");
    auto read = new TaskReadMembers(instance->GetDatabase(), json.get_ulong64(base, "id"), nullptr, sip.c_str());
    // As in WriteGroup, only an app object's read is marked trusted.
    if (appObject) read->Trust();
    Run(read, &reports->readMembers);
}

void MessagesSession::MemberRow(TaskReadMembers* read, unsigned progress)
{
    if (Paced(read, progress)) return;
    unsigned long long id;
    bool admin;
    char const *member, *dn, *gdn;
    read->Get(id, admin, member, dn, gdn);
    Out out(this, "ReadMembersInd");
    out.U64(out.root, "id", id);
    if (admin) out.json.add_bool(out.root, "admin", true);
    out.json.add_string(out.root, "sip", member);
    out.json.add_string(out.root, "dn", dn);
    Respond(out, false);
}

void MessagesSession::WriteMember(json_io& json, unsigned short base)
{
    Begin("WriteMemberResult");
    auto write = new TaskWriteMember(instance->GetDatabase(), json.get_ulong64(base, "id"),
                                     json.get_ulong64(base, "grp"), json.get_string(base, "member"),
                                     json.get_bool(base, "admin"), sip.c_str());
    // As in WriteGroup, only an app object's write is marked trusted.
    if (appObject) write->Trust();
    Run(write, &reports->plain);
}

// ---- file buffers ----

void MessagesSession::CreateFileBuffer(json_io& json, unsigned short base)
{
    Begin("CreateFileBufferResult");
    Run(new TaskCreateFileBuffer(instance->GetDatabase(), json.get_string(base, "name")), &reports->fileBuffer);
}

void MessagesSession::FileBufferComplete(TaskCreateFileBuffer* create)
{
    if (Gone()) return;
    Out out(this, resultMt);
    std::string url;
    if (!create->failed) {
        unsigned long long id;
        char const *bufferKey, *name;
        create->Get(id, bufferKey, name);
        // Example: id 5, key k and name n.txt give "<UrlBase>/buffer/5/k/n.txt", the path the
        // buffer upload and download requests take.
        url = UrlBase() + "/buffer/" + std::to_string(id) + "/" + bufferKey + "/" + UrlEncoded(name, strlen(name));
        out.U64(out.root, "id", id);
        out.json.add_string(out.root, "url", url.c_str());
    }
    Respond(out, true);
}

std::string MessagesSession::UrlBase() const
{
    char const* path = instance->GetWebserverPath();
    // `host` is the one given at construction; https when the websocket itself is encrypted.
    return std::string(IsEncryptedConnection() ? "https://" : "http://") + host + (path ? path : "");
}

// The URL of a chat attachment: with a user session, the file API checks
// that user session's key, else the session's own.
std::string MessagesSession::FileUrl(char const* fileId, std::string const& name, uint64_t usersession,
                                     uint64_t usersessionKey) const
{
    // usersession is 0 when no user session was matched.
    return UrlBase() + "/files/" + fileId + "/" + UrlEncoded(name.data(), name.size()) +
           "?session=" + std::to_string(SessionId()) + "&usersession=" + std::to_string(usersession) +
           "&key=" + std::to_string(usersessionKey);
}

// ---- user sessions of an app object ----

// Only an app object opens user sessions and records their names; anybody
// else is answered and nothing is stored.
void MessagesSession::Session(json_io& json, unsigned short base)
{
    Begin("SessionResult");
    if (!appObject) {
        Out out(this, resultMt);
        return RespondAlone(out);
    }
    Run(new TaskSession(instance->GetDatabase(), json.get_ulong64(base, "session"), json.get_string(base, "user"),
                        json.get_string(base, "dn"), false),
        &reports->session);
}

void MessagesSession::SessionComplete(TaskSession* opened)
{
    if (Gone()) return;
    Out out(this, resultMt);
    if (!opened->failed) {
        // A reopened session id first drops its old entry, so each id is in the tree once.
        EndUserSession(opened->Session());
        uint64_t userKey;
        // If no key can be drawn, the reply leaves out "session" and nothing is stored.
        if (MessagesUserSession::NewKey(userKey)) {
            userSessions = btree::btree_put(userSessions,
                                            new MessagesUserSession(opened->Session(), opened->User(), userKey));
            out.U64(out.root, "session", opened->Session());
        }
    }
    Respond(out, true);
}

void MessagesSession::SessionClose(json_io& json, unsigned short base)
{
    // Nothing is answered: the next request may come at once.
    if (appObject) EndUserSession(json.get_ulong64(base, "session"));
    AppWebsocketMessageComplete();
}

// ---- the PBX ----

// The PBX announces itself: the session becomes the carrier of its signalling
// link, once. Nothing is answered.
void MessagesSession::PbxInfo(json_io&, unsigned short)
{
    IPbxSignalingProvider* provider = instance->GetPbxSignalingProvider();
    // Only once per session, and only with a provider and a session that speaks for the PBX.
    if (provider && !pbxLinked && SpeaksForPbx()) {
        pbxLinked = true;
        provider->CreatePbxSignaling(instance, this);
    }
    else
        log->Log(LOG_APP_WEBSOCKET, "MessagesSession(%08x)::PbxInfo no link made",
                 unsigned(reinterpret_cast<uintptr_t>(this)));
    AppWebsocketMessageComplete();
}

// The PBX's answer to the link's "Register" says nothing the app acts on.
void MessagesSession::RegisterResult(json_io&, unsigned short)
{
    // Nothing is answered.
    AppWebsocketMessageComplete();
}
