#pragma once
// The stand-in for the platform's login. In production the platform's shell
// authenticates the user and answers an app's login challenge with the digest,
// so that no app password ever reaches a browser. Here:
//   GET  /                     the login page, and the user's apps once logged in
//   GET  /platform/login.js, /platform/login.css   its script and style
//   GET  /platform/me          {"sip","dn","apps":[{"name","url"}],"manager":[web path]}, or 401
//   POST /platform/login       {"sip","password"}: sets the session cookie, or 401, or 429 when throttled
//   POST /platform/logout      ends the session
//   POST /platform/app-login   {"app","challenge","path"}: the "AppLogin" members of the
//                              session's user for that app (domain, sip, guid, dn, info
//                              with "apps") with the login digest under the app password
//                              of the web path that holds "path"
// Requests under /platform/ are answered only when they come from a page of
// this server's own origin (Origin and Sec-Fetch-Site), which keeps other
// sites from logging a browser in or asking for digests in its name.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/webserver/login_sessions.h"
#include "platform/webserver/login_throttle.h"
#include "platform/webserver/platform_request.h"
#include "platform/webserver/users_file.h"
#include "platform/webserver/webserver_config.h"
#include "runtime/instance_log.h"

class PlatformLogin : public IInstanceLog {
public:
    static constexpr size_t maxBody = 4096;
    static constexpr char const* cookieName = "platform_session";

    // Logs with the flags of `config`.
    explicit PlatformLogin(WebserverConfig const& config);

    char const* GetAppName() const override { return ""; }
    char const* GetAppDomain() const override { return ""; }

    // Reads the users file and the app passwords. False, with the reason in `error`.
    bool Load(std::string& error);
    // Whether the request path `path` (`length` bytes, no query) is the platform's.
    bool Serves(char const* path, size_t length) const;
    // Answers `request`; `now` is in seconds of a monotonic clock.
    void Answer(PlatformRequest const& request, long long now, PlatformResponse& response);

private:
    struct App {
        std::string path;
        std::string password;
    };

    bool SameOrigin(PlatformRequest const& request) const;
    PlatformUser const* SessionUser(PlatformRequest const& request, long long now);
    void Me(PlatformRequest const& request, long long now, PlatformResponse& response);
    void Login(PlatformRequest const& request, long long now, PlatformResponse& response);
    void Logout(PlatformRequest const& request, PlatformResponse& response);
    void AppLogin(PlatformRequest const& request, long long now, PlatformResponse& response);
    App const* AppOf(char const* path) const;

    WebserverConfig const config;  // its strings are the command line's
    UsersFile users;
    std::vector<App> apps;
    LoginSessions sessions;
    LoginThrottle throttle;
    // Checked for unknown users, so that they take as long as known ones.
    std::string decoy;
};
