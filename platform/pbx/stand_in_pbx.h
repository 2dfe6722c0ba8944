#pragma once
// The stand-in PBX: it logs in on the app's websocket as an app object (the
// challenge and digest of the app login, with its SIP name as "appobj"),
// announces itself with "PbxInfo", answers the app's "Register", and then
// plays the PBX's part of the "PbxSignal" API as its script says: presence
// subscriptions and group chats offered to the app, messages, answers and
// releases. Calls the app places are answered at once ("alert", then "conn")
// for the users the configuration lets answer.
//
// It writes one line per event to its output, so that operators can watch
// and tests can read along:
//   "< JSON"  a message the app sent
//   "> JSON"  a message the PBX sent
//   "= ..."   a step of the link: "= open", "= logged in", "= registered",
//             "= closed: WHY"
//   "! ..."   a script line that is no command, or a failed login
//
// Script lines are taken once "Register" has been answered, in order; "wait"
// holds the following ones back for its time.

#include <cstdio>
#include <deque>
#include <map>
#include <string>

#include "platform/pbx/line_input.h"
#include "platform/pbx/pbx_command.h"
#include "platform/pbx/pbx_config.h"
#include "platform/pbx/websocket_client.h"
#include "runtime/timer.h"

class IInstanceLog;
class StandInPbx;
class json_io;

class UStandInPbx {
public:
    virtual ~UStandInPbx() {}
    // The websocket has closed; the PBX may be deleted now (not from inside this call).
    virtual void StandInPbxEnded(StandInPbx* pbx) = 0;
};

class StandInPbx : public UWebsocketClient, public ULineInput, public UTimer {
public:
    // Everything given outlives the PBX; `out` takes the event lines.
    StandInPbx(IIoMux* iomux, ISocketProvider* tcp, PbxConfig const& config, FILE* out, UStandInPbx* owner,
               IInstanceLog* log);

    // Connects; false when the URL is not one it takes.
    bool Start();
    // Closes the websocket; StandInPbxEnded follows.
    void Stop();
    // The login failed or the connection could not be made.
    bool Failed() const { return failed; }

    // ---- UWebsocketClient ----
    void WebsocketClientOpen(WebsocketClient* client) override;
    void WebsocketClientMessage(WebsocketClient* client, std::string const& text) override;
    void WebsocketClientClosed(WebsocketClient* client, char const* why) override;

    // ---- ULineInput: the script ----
    void LineInputLine(std::string const& line) override;
    void LineInputEnded() override;

    // ---- UTimer: the end of a "wait" ----
    void TimerOnTimeout(ITimer* timer) override;

private:
    void Login(char const* challenge);
    void LoggedIn(json_io& json);
    void Registered();
    void AppSignaling(json_io& json);
    void RunScript();
    void Run(PbxCommand const& command);
    void Offer(PbxCommand const& command, char const* facility);
    void Say(PbxCommand const& command);
    void Signal(int call, char const* type);
    void Send(json_io& json);
    void SendText(std::string const& text);
    void Print(char kind, std::string const& text);

    IIoMux* const iomux;
    PbxConfig const& config;
    FILE* const out;
    UStandInPbx* const owner;
    WebsocketClient client;
    ITimer waitTimer;
    bool registered = false;
    bool failed = false;
    bool closed = false;
    std::deque<std::string> script;  // lines not yet run
    std::map<int, std::string> callUsers;  // the PBX-side user of each call
};
