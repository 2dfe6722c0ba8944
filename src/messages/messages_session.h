#pragma once
// The server side of one client websocket of the app. AppWebsocket does the
// login and the framing; this class serves every client message of the app:
// each request runs one task of the store, whose rows and result go back to
// the client, and some are followed by live updates to the other sessions.
//
// One request at a time: the next client message is read only when the
// request's final reply has been confirmed sent. Rows are paced: the next row
// is asked of the task only when the previous row message was confirmed, so a
// client that does not read holds up only itself, and no more than one row.
// Every reply and row echoes the request's "src".
//
// What a session may see: its user's own topic and the topics of the apps
// the login named. Every read and every live-update filter of a session that
// is not an app object is ANDed with that scope, and the requests that name a
// message by id act only on a message in it (otherwise they answer as for a
// message that does not exist). Chats, groups and saved filters are the
// user's own. An app object (a trusted platform object, whose app object name
// equals its SIP name) acts for users: it may name the author, inbox and
// group user, and opens user sessions for them ("Session").
//
// Life: made by the instance for an accepted websocket; enters the instance's
// session tree; logging in; recording the display name; idle or busy with one
// task; closed. When the websocket closes, its filters are gone at once
// (AppUpdatesSession); a task that waits only for a send confirmation is
// deleted with the session at once, and one still at work in the database is
// left to report first: the session then runs the request's follow-up (the
// live updates of a stored post, like or read mark) without replying, and
// goes.

#include <cstdint>
#include <memory>
#include <string>

#include "appws/app_updates_session.h"
#include "messages/store/message_filter.h"
#include "util/btree.h"

class IDbFilesList;
class ITask;
class MessageContent;
class Messages;
class MessagesUserSession;
class TaskCreateFileBuffer;
class TaskLikeGetContent;
class TaskLikes;
class TaskReadChat;
class TaskReadChats;
class TaskReadFilter;
class TaskReadGroups;
class TaskReadMembers;
class TaskReadMessage;
class TaskReadMessages;
class TaskSession;
class TaskSetObjectDn;
class TaskSetReadGetContent;
class TaskStoreMessage;
class TaskUnreadCount;
class TaskWriteFilter;
class TaskWriteGroup;
class UTask;

class MessagesSession : public AppUpdatesSession, public btree {
public:
    // Inside the instance's websocket listen result only: accepts the
    // websocket, draws the session's key and enters the instance's session
    // tree. `host` (copied) is the host the client addressed, for file URLs.
    MessagesSession(Messages* instance, char const* host);
    // Leaves the session tree.
    ~MessagesSession() override;

    // Keyed by the session id: the key is a `uint64_t const*`.
    int btree_compare(void* key) override;
    int btree_compare(btree* other) override;

    // The secret that the session's file URLs carry.
    uint64_t Key() const { return key; }
    // The user session of that id that this (app-object) session opened, or null.
    MessagesUserSession* UserSession(uint64_t id) const;
    // The logged-in user's SIP name ("" before the login).
    char const* SipName() const { return sip.c_str(); }
    bool IsAppObject() const { return appObject; }
    // Only such a session may speak for the PBX: an app object, or an
    // authenticated system client of the web server.
    bool SpeaksForPbx() const;
    // The message (its topic) lies in what the logged-in user may read, the
    // app-object exception aside. False before the login.
    bool InScope(MessageContent const& message) const;

    // A filter object of the client's (`object`; json_io::NONE for none) as a
    // filter of this session: its topics restricted to what the user may read
    // ("." the user's topics, a foreign topic "-", which selects nothing), its
    // op `op` unless it says "or", and, unless the session is an app object,
    // ANDed with the session's scope.
    std::unique_ptr<MessageFilter> jsonFilter(json_io& json, unsigned short object, MessageFilter::opType op);

protected:
    char const* AppWebsocketPassword() override;
    char const* AppWebsocketInstanceDomain() override;
    void AppWebsocketMessage(json_io& json, unsigned short base, char const* mt, char const* src) override;
    void AppWebsocketAppInfo(char const* app, json_io& json, unsigned short base) override;
    bool AppWebsocketConnectComplete(json_io& json, unsigned short base) override;
    void AppWebsocketClosed() override;
    bool AppWebsocketApiPermission(char const* api) override;
    void ResponseSent() override;

private:
    class Out;
    class Reports;
    typedef void (MessagesSession::*Handler)(json_io& json, unsigned short base);
    typedef void (MessagesSession::*FollowUp)(ITask* task);
    typedef void (MessagesSession::*ScopedStart)(uint64_t id);
    struct Request {
        char const* mt;
        Handler handle;
    };
    static Request const requests[];

    // ---- the requests ----
    void Post(json_io& json, unsigned short base);
    void Update(json_io& json, unsigned short base);
    void Delete(json_io& json, unsigned short base);
    void Discussion(json_io& json, unsigned short base);
    void SetFilter(json_io& json, unsigned short base);
    void GetMore(json_io& json, unsigned short base);
    void SetUnreadFilter(json_io& json, unsigned short base);
    void SetRead(json_io& json, unsigned short base);
    void Like(json_io& json, unsigned short base);
    void UnLike(json_io& json, unsigned short base);
    void Likes(json_io& json, unsigned short base);
    void Attachments(json_io& json, unsigned short base);
    void AddFilter(json_io& json, unsigned short base);
    void GetFilter(json_io& json, unsigned short base);
    void DelFilter(json_io& json, unsigned short base);
    void UpdateFilter(json_io& json, unsigned short base);
    void ReadChat(json_io& json, unsigned short base);
    void DeleteChat(json_io& json, unsigned short base);
    void ReadChats(json_io& json, unsigned short base);
    void WriteGroup(json_io& json, unsigned short base);
    void ReadGroups(json_io& json, unsigned short base);
    void ReadMembers(json_io& json, unsigned short base);
    void WriteMember(json_io& json, unsigned short base);
    void CreateFileBuffer(json_io& json, unsigned short base);
    void Session(json_io& json, unsigned short base);
    void SessionClose(json_io& json, unsigned short base);
    void PbxInfo(json_io& json, unsigned short base);
    void RegisterResult(json_io& json, unsigned short base);

    // The second step of a request that names a message by id, once the
    // message is known to be in scope (id 0 when it is not).
    void StartSetRead(uint64_t id);
    void StartLike(uint64_t id);
    void StartUnLike(uint64_t id);
    void StartLikes(uint64_t id);
    void StartAttachments(uint64_t id);

    // ---- the reports of the tasks: completion (also failure) and rows ----
    void PostComplete(TaskStoreMessage* post);
    void PlainComplete(ITask* done);
    template <class T> void ResultComplete(T* done);
    void AddRow(TaskReadMessages* read, unsigned progress);
    void UnreadCountComplete(TaskUnreadCount* count);
    void ScopeChecked(TaskReadMessage* check);
    void SetReadComplete(TaskSetReadGetContent* read);
    void LikeComplete(TaskLikeGetContent* like);
    void LikeRow(TaskLikes* likes, unsigned progress);
    void AttachmentsComplete(IDbFilesList* list);
    void AddFilterComplete(TaskWriteFilter* write);
    void FilterRow(TaskReadFilter* read, unsigned progress);
    void ChatRow(TaskReadChat* read, unsigned progress);
    void ReadChatComplete(TaskReadChat* read);
    void ChatsRow(TaskReadChats* read, unsigned progress);
    void WriteGroupComplete(TaskWriteGroup* write);
    void GroupRow(TaskReadGroups* read, unsigned progress);
    void MemberRow(TaskReadMembers* read, unsigned progress);
    void FileBufferComplete(TaskCreateFileBuffer* create);
    void SessionComplete(TaskSession* opened);
    void DnRecorded(TaskSetObjectDn* recorded);

    // ---- follow-ups, each taking over the request's task ----
    void PostFollowUp(ITask* task);
    void SetReadFollowUp(ITask* task);
    void LikeFollowUp(ITask* task);
    void ReadChatFollowUp(ITask* task);

    // ---- the request's frame ----
    // Begins a request that answers with `resultMt`.
    void Begin(char const* resultMt);
    void Run(ITask* task, UTask* user);
    // Runs `start` with `id` when the message is in the session's scope, else with 0.
    void Scoped(uint64_t id, ScopedStart start);
    // Sends a row (final false) or the final reply.
    void Respond(Out& out, bool final);
    // The final reply of a request without task.
    void RespondAlone(Out& out);
    // The error reply of a request refused before any task.
    void Refuse();
    // The reply went out: the follow-up runs and the next message is read.
    void Finish();
    // Deletes the task, or hands it to the follow-up.
    void EndTask();
    // True, having deleted the session, when the websocket closed meanwhile:
    // the task's report then sends nothing.
    bool Gone();
    // The progress member of a task without rows: only the confirmation of
    // the final reply comes.
    template <class T> void SentTo(T* done, unsigned progress);
    // Rows: true when the call was the confirmation of a row or of the final
    // reply (handled) or the session is gone; false for a row to send.
    template <class T> bool Paced(T* rows, unsigned progress);
    void Failure(char const* what);

    // ---- helpers ----
    bool AppRead(char const* name) const;
    void AddApp(char const* name);
    void ParseFilter(json_io& json, unsigned short object, MessageFilter& filter);
    std::unique_ptr<MessageFilter> ScopeFilter() const;
    // The user's own name, or, for an app object, the name the request gives.
    char const* Acting(json_io& json, unsigned short base, char const* member) const;
    // "http://" or "https://", the host and the web path: the start of absolute URLs.
    std::string UrlBase() const;
    std::string FileUrl(char const* fileId, std::string const& name, uint64_t usersession,
                        uint64_t usersessionKey) const;
    void EndUserSession(uint64_t id);
    void ClearTrees();

    Messages* const instance;
    std::string const host;
    std::unique_ptr<Reports> const reports;
    uint64_t key = 0;
    bool keyDrawn = false;

    std::string sip;       // after the login
    std::string appName;   // the app object name the login named
    bool appObject = false;
    bool pbxLinked = false;  // "PbxInfo" made the session's PBX signalling link
    bool loggedIn = false;
    btree* apps = nullptr;          // MessagesApp: the app names the user may read
    btree* userSessions = nullptr;  // MessagesUserSession, of an app-object session
    std::unique_ptr<MessageFilter> scope;  // the topics the user may read, OR-ed

    // The request being handled.
    std::string src;
    bool hasSrc = false;
    char const* resultMt = nullptr;
    ITask* task = nullptr;
    bool taskBusy = false;     // the task is at work, not waiting for a send
    bool replied = false;      // the final reply is out
    bool alone = false;        // a final reply without task is out
    bool closed = false;
    FollowUp followUp = nullptr;
    ScopedStart scopedStart = nullptr;
    uint64_t scopedId = 0;
    bool replySessionKey = false;                // the reply carries "session" and "key"
    bool replyError = false;                     // the reply carries "error" on failure
    bool initial = false;                        // "Add" rows of a first page
    bool withUnread = false;                     // "ReadChatsInd" rows carry "unread"
    std::unique_ptr<MessageFilter> readFilter;   // the filter of the running read
    std::string chatTopic;                       // the inbox a chat read marked
};
