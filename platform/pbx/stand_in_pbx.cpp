/*
 * Plays the PBX's side of the app websocket. Messages from WebsocketClient are dispatched by "mt":
 * the challenge leads to Login, the login result to PbxInfo, "Register" to Registered, and
 * "Signaling" to AppSignaling. Script lines from LineInput queue in script, and RunScript plays
 * them only after registration, while the link is open and no wait runs. Run turns each command
 * into a message built with the Signaling helper. callUsers ties call ids to PBX-side users;
 * offers and app setups fill it, and releases empty it.
 */
#include "platform/pbx/stand_in_pbx.h"

#include <cstring>
#include <vector>

#include "crypto/hash.h"
#include "runtime/secure_random.h"
#include "util/json_io.h"

namespace {

// Each byte becomes two lowercase digits, high nibble first: 0xa5 gives "a5".
std::string Hex(unsigned char const* bytes, size_t length)
{
    static char const digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < length; i++) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

std::string Sha256Hex(std::string const& text)
{
    hash h;
    h.init(HASH_SHA256);
    h.update(text.data(), text.size());
    unsigned char digest[32];
    h.final(digest);
    // The 32-byte digest becomes 64 hex digits.
    return Hex(digest, sizeof(digest));
}

// The JSON text of a tree (empty when it does not fit a websocket message).
std::string Text(json_io& json)
{
    // The buffer is shared by all calls; each result is copied out into the returned string.
    static char text[65535];
    char* end = text;
    // write advances end past the written text, so the length is its distance from the start.
    if (!json.write(0, end, sizeof(text))) return std::string();
    return std::string(text, size_t(end - text));
}

// {"mt":"Signaling","api":"PbxSignal","call":call,"sig":{"type":type}}; the
// caller adds to "sig".
class Signaling {
public:
    // json is built on scratch, which is declared before it, so the buffer is already zeroed when
    // json is constructed.
    Signaling(int call, char const* type) : json(scratch)
    {
        unsigned short root = json.add_object(json_io::NONE, nullptr);
        json.add_string(root, "mt", "Signaling");
        json.add_string(root, "api", "PbxSignal");
        char* b = scratch;
        // The id goes into the tree as a JSON number, with scratch as room for its text.
        json.add_int(root, "call", call, b);
        sig = json.add_object(root, "sig");
        json.add_string(sig, "type", type);
    }

    char scratch[64] = {};
    json_io json;
    unsigned short sig;
};

}  // namespace

StandInPbx::StandInPbx(IIoMux* iomux, ISocketProvider* tcp, PbxConfig const& config, FILE* out, UStandInPbx* owner,
                       IInstanceLog* log)
    : iomux(iomux), config(config), out(out), owner(owner), client(iomux, tcp, this, log), waitTimer(iomux, this)
{
}

bool StandInPbx::Start()
{
    if (client.Connect(config.url.c_str())) return true;
    Print('!', "the URL " + config.url + " is not ws://HOST:PORT/PATH with a numeric HOST or localhost");
    failed = true;
    return false;
}

void StandInPbx::Stop()
{
    // Queued lines are dropped, so nothing more runs while the close completes.
    script.clear();
    client.Close();
}

void StandInPbx::Print(char kind, std::string const& text)
{
    fprintf(out, "%c %s\n", kind, text.c_str());
    // Flushed per line, so a reader on a pipe sees each event at once.
    fflush(out);
}

void StandInPbx::SendText(std::string const& text)
{
    // Printed before sending, so the '>' line precedes any answer the app gives.
    Print('>', text);
    client.SendText(text);
}

void StandInPbx::Send(json_io& json)
{
    SendText(Text(json));
}

// ---- the link ----

void StandInPbx::WebsocketClientOpen(WebsocketClient*)
{
    Print('=', "open");
    SendText(R"({"mt":"AppChallenge"})");
}

void StandInPbx::WebsocketClientClosed(WebsocketClient*, char const* why)
{
    closed = true;
    waitTimer.Cancel();
    // A close before registration counts as failure, which main turns into exit status 1.
    if (!registered) failed = true;
    Print('=', std::string("closed: ") + why);
    // Called last, since the owner may begin the loop's shutdown from here.
    owner->StandInPbxEnded(this);
}

void StandInPbx::WebsocketClientMessage(WebsocketClient*, std::string const& text)
{
    Print('<', text);
    // Decoding needs a NUL-terminated writable buffer, so the message is copied.
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    json_io json(copy.data());
    char const* mt = json.decode() ? json.get_string(0, "mt") : nullptr;
    // Messages that do not decode or lack "mt", and those of other types, are only printed.
    if (!mt) return;
    if (!strcmp(mt, "AppChallengeResult")) return Login(json.get_string(0, "challenge"));
    if (!strcmp(mt, "AppLoginResult")) return LoggedIn(json);
    if (!strcmp(mt, "Register")) return Registered();
    if (!strcmp(mt, "Signaling")) return AppSignaling(json);
}

// The login of an app object: "appobj" in "info" is the PBX's own SIP name.
void StandInPbx::Login(char const* challenge)
{
    if (!challenge) {
        failed = true;
        Print('!', "no challenge");
        return client.Close();
    }
    char infoScratch[1];
    json_io info(infoScratch);
    info.add_string(info.add_object(json_io::NONE, nullptr), "appobj", config.sip.c_str());
    // The same info text enters the digest and, as raw JSON, the login, so the digested bytes
    // match the sent ones.
    std::string const infoText = Text(info);
    unsigned char nonce[16];
    if (!SecureRandom::Fill(nonce, sizeof(nonce))) {
        failed = true;
        return client.Close();
    }
    // 16 random bytes give a 32-digit guid, which also enters the digest.
    std::string const guid = Hex(nonce, sizeof(nonce));
    // Fields are joined with ":" in this order: app, domain, sip, guid, dn, info, challenge,
    // password; the password is not a field of the message.
    std::string const digest = Sha256Hex(config.app + ":" + config.domain + ":" + config.sip + ":" + guid + ":" +
                                         config.dn + ":" + infoText + ":" + challenge + ":" + config.password);
    char scratch[1];
    json_io json(scratch);
    unsigned short root = json.add_object(json_io::NONE, nullptr);
    json.add_string(root, "mt", "AppLogin");
    json.add_string(root, "app", config.app.c_str());
    json.add_string(root, "domain", config.domain.c_str());
    json.add_string(root, "sip", config.sip.c_str());
    json.add_string(root, "guid", guid.c_str());
    json.add_string(root, "dn", config.dn.c_str());
    json.add_json(root, "info", infoText.c_str());
    json.add_string(root, "digest", digest.c_str());
    Send(json);
}

void StandInPbx::LoggedIn(json_io& json)
{
    if (!json.get_bool(0, "ok")) {
        failed = true;
        Print('!', "the login failed (app password, domain?)");
        return client.Close();
    }
    Print('=', "logged in");
    SendText(R"({"mt":"PbxInfo"})");
}

// "RegisterResult" goes to the session, like "PbxInfo": without "api".
void StandInPbx::Registered()
{
    SendText(R"({"mt":"RegisterResult"})");
    // Every "Register" is answered, but only the first sets up subscriptions and starts the
    // script.
    if (registered) return;
    registered = true;
    Print('=', "registered");
    int call = 0;
    for (auto const& s : config.subscriptions) {
        PbxCommand command;
        command.verb = PbxCommand::SUBSCRIBE;
        // Subscriptions take call ids -1, -2 and so on in configuration order, below 1 as offered
        // calls need.
        command.call = --call;
        command.user = s.user;
        command.target = s.name;
        Run(command);
    }
    // Lines queued before registration are played now.
    RunScript();
}

// A call the app places is answered for the users that answer; a release
// ends it.
void StandInPbx::AppSignaling(json_io& json)
{
    int const call = json.get_int(0, "call");
    unsigned short sig = json.get_object(0, "sig");
    char const* type = sig == json_io::NONE ? nullptr : json.get_string(sig, "type");
    if (!type) return;
    if (!strcmp(type, "rel")) {
        // The app's release only forgets the call's user; nothing is sent back.
        callUsers.erase(call);
        return;
    }
    if (strcmp(type, "setup")) return;
    unsigned short cd = json.get_object(sig, "cd");
    char const* user = cd == json_io::NONE ? nullptr : json.get_string(cd, "sip");
    if (!user) return;
    // The called user is recorded even when not answering, so later "say" lines on this call send
    // as that user.
    callUsers[call] = user;
    if (!config.Answers(user)) return;
    Signal(call, "alert");
    Signal(call, "conn");
}

// ---- the script ----

void StandInPbx::LineInputLine(std::string const& line)
{
    // Queued first; RunScript may hold the line back behind a wait or until registration.
    script.push_back(line);
    RunScript();
}

// The script's end ends nothing: the PBX stays until "close" or a signal.
void StandInPbx::LineInputEnded() {}

void StandInPbx::TimerOnTimeout(ITimer*)
{
    RunScript();
}

void StandInPbx::RunScript()
{
    // A "wait" starts the timer, which ends this loop until TimerOnTimeout resumes it; "close"
    // empties script through Stop.
    while (registered && !closed && !waitTimer.Running() && !script.empty()) {
        std::string line = script.front();
        script.pop_front();
        PbxCommand command;
        std::string error;
        if (!ParsePbxCommand(line, command, error)) {
            Print('!', error);
            // A bad line is reported and skipped; the lines after it still run.
            continue;
        }
        Run(command);
    }
}

void StandInPbx::Run(PbxCommand const& command)
{
    switch (command.verb) {
    case PbxCommand::NOTHING:
        return;
    case PbxCommand::SUBSCRIBE:
        return Offer(command, "presence_subscribe");
    case PbxCommand::CHAT:
        return Offer(command, "im_setup");
    case PbxCommand::SAY:
        return Say(command);
    case PbxCommand::PROCEED:
        return Signal(command.call, "call-proc");
    case PbxCommand::ALERT:
        return Signal(command.call, "alert");
    case PbxCommand::ANSWER:
        return Signal(command.call, "conn");
    case PbxCommand::REL:
        Signal(command.call, "rel");
        // A release from the script forgets the call's user, as the app's release does.
        callUsers.erase(command.call);
        return;
    case PbxCommand::SEND:
        return SendText(command.text);
    case PbxCommand::WAIT:
        return waitTimer.Start(command.ms);
    case PbxCommand::CLOSE:
        return Stop();
    }
}

void StandInPbx::Offer(PbxCommand const& command, char const* facility)
{
    // The offering user is recorded so that later "say" lines on this call send as him.
    callUsers[command.call] = command.user;
    Signaling s(command.call, "setup");
    s.json.add_string(s.json.add_object(s.sig, "cg"), "sip", command.user.c_str());
    s.json.add_string(s.json.add_object(s.sig, "cd"), "sip", command.target.c_str());
    unsigned short fty = s.json.add_array(s.sig, "fty");
    // For example "subscribe -1 alice chat" gives a setup on call -1 with cg sip alice, cd sip
    // chat and fty [{"type":"presence_subscribe"}].
    s.json.add_string(s.json.add_object(fty, nullptr), "type", facility);
    Send(s.json);
}

void StandInPbx::Say(PbxCommand const& command)
{
    auto user = callUsers.find(command.call);
    // A call with no known user sends an empty sender and sender_dn.
    char const* sender = user == callUsers.end() ? "" : user->second.c_str();
    Signaling s(command.call, "facility");
    unsigned short fty = s.json.add_array(s.sig, "fty");
    unsigned short message = s.json.add_object(fty, nullptr);
    s.json.add_string(message, "type", "im_message");
    s.json.add_string(message, "data", command.text.c_str());
    s.json.add_string(message, "sender", sender);
    s.json.add_string(message, "sender_dn", sender);
    s.json.add_string(message, "mime", "text/plain");
    Send(s.json);
}

void StandInPbx::Signal(int call, char const* type)
{
    // Only "type" goes into "sig", as for call-proc, alert, conn and rel.
    Signaling s(call, type);
    Send(s.json);
}
