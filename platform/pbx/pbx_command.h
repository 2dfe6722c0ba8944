#pragma once
// One line of the stand-in PBX's script (standard input), words separated by
// spaces; empty lines and lines starting with "#" are nothing:
//   subscribe CALL USER NAME   USER subscribes to the badge of NAME ("chat" or
//                              a topic): a call CALL offered to the app
//   chat CALL USER GROUP       USER starts a chat with the group URI GROUP
//   say CALL TEXT...           an instant message on the call, sent as its user
//   proceed CALL, alert CALL, answer CALL
//                              "call-proc", "alert", "conn" on a call
//   rel CALL                   releases the call
//   send JSON                  sends the JSON text as it stands
//   wait MS                    reads on only after MS milliseconds
//   close                      closes the websocket; the program ends
// Calls the PBX offers carry ids below 1, as the app expects of offered calls
// (the script may break that rule to see what the app does).

#include <string>

struct PbxCommand {
    enum Verb { NOTHING, SUBSCRIBE, CHAT, SAY, PROCEED, ALERT, ANSWER, REL, SEND, WAIT, CLOSE };

    Verb verb = NOTHING;
    int call = 0;
    std::string user;
    std::string target;  // the subscribed name or the group URI
    std::string text;    // the message of "say", the JSON of "send"
    unsigned ms = 0;
};

// False with `error` set for a line that is no command.
bool ParsePbxCommand(std::string const& line, PbxCommand& command, std::string& error);
