#pragma once
// The settings of the stand-in PBX, from its command line:
//   --url URL              the app's websocket, "ws://HOST:PORT/PATH"
//                          (default ws://127.0.0.1:8080/messages)
//   --domain NAME          the app domain to log in to (default messages.localhost)
//   --sip NAME             the PBX's SIP name, which is also its app object
//                          name ("appobj") (default pbx)
//   --app NAME             the app name of the login (default pbx)
//   --dn NAME              the display name of the login (default PBX)
//   --password-file FILE   the app password on the first line of FILE
//   --answer WHO           which users answer the chat calls the app places:
//                          "all" (default), "none", or names joined by ","
//   --subscribe USER:NAME  a presence subscription of USER to NAME ("chat" or
//                          a topic) made once the link stands; repeatable
//   --log-flags N          log flag bits of the PBX's own sockets
// The password never comes from the command line, which every user can read
// through /proc: from --password-file, else from the environment variable
// PBX_APP_PASSWORD.

#include <cstdint>
#include <string>
#include <vector>

struct PbxSubscription {
    std::string user;
    std::string name;
};

class PbxConfig {
public:
    // False with `error` set for an option or value it does not take, or
    // without a password. `environment` looks a variable up (getenv in the program).
    bool Parse(int argc, char** argv, char const* (*environment)(char const* name), std::string& error);
    // Whether `user` answers the calls the app places to him.
    bool Answers(std::string const& user) const;

    std::string url = "ws://127.0.0.1:8080/messages";
    std::string domain = "messages.localhost";
    std::string sip = "pbx";
    std::string app = "pbx";
    std::string dn = "PBX";
    std::string password;
    bool answerAll = true;
    std::vector<std::string> answering;  // without answerAll: the users who answer
    std::vector<PbxSubscription> subscriptions;
    uint64_t logFlags = 0;
};
