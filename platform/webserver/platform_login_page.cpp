/*
 * Holds the login page, its script and its style as three texts, which PlatformLogin sends at "/",
 * "/platform/login.js" and "/platform/login.css". The page's element ids are what the script looks
 * up, so an id renamed in one must be renamed in the other. At load the script asks /platform/me:
 * a 200 shows the user's apps or follows a same-site "next" address, anything else shows the login
 * form. Signing in posts to /platform/login and then asks again.
 */
#include "platform/webserver/platform_login_page.h"

// Both sections start hidden and only the script shows one, so without JavaScript just the
// noscript text appears. The icon link points to an empty data address, so the browser asks the
// server for no favicon. The stylesheet and script are fetched from this same origin, so their
// requests carry Sec-Fetch-Site "same-origin" and pass Answer's test.
char const platformLoginPage[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Platform</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/platform/login.css">
<script src="/platform/login.js" defer></script>
</head>
<body>
<main>
<section id="login" hidden aria-labelledby="login-title">
<h1 id="login-title">Sign in</h1>
<form id="login-form" novalidate>
<label for="sip">User name</label>
<input id="sip" name="sip" autocomplete="username" autocapitalize="none" spellcheck="false" required>
<label for="password">Password</label>
<input id="password" name="password" type="password" autocomplete="current-password" required>
<p id="login-error" class="error" role="alert"></p>
<button type="submit">Sign in</button>
</form>
</section>
<section id="home" hidden aria-labelledby="home-title">
<header>
<h1 id="home-title">Apps</h1>
<p id="who"></p>
<button id="logout" type="button">Sign out</button>
</header>
<ul id="apps"></ul>
<h2 id="manager-title" hidden>Manager</h2>
<div id="manager"></div>
</section>
<noscript>This page needs JavaScript.</noscript>
</main>
</body>
</html>
)html";

// refresh is the one place that picks the view: it asks /platform/me with the cookie and shows
// home or the form, and a failed fetch also ends in the form. next() takes only a path starting
// with a single "/", since "//" or "/\" would be read as another host. manager loads its four
// files one after the other through the reduce chain, then calls window.quenlix.ManagerMessages
// with the first manager path and first app. Server texts go in through textContent, never as
// markup. A 429 shows the Retry-After seconds, or "some" without that field.
char const platformLoginScript[] = R"js("use strict";
(function () {
    var $ = function (id) { return document.getElementById(id); };

    function post(path, body) {
        return fetch(path, {
            method: "POST",
            credentials: "same-origin",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify(body || {})
        });
    }

    // Only a path of this site: anything else could send the user elsewhere.
    function next() {
        var target = new URLSearchParams(location.search).get("next");
        return target && target.charAt(0) === "/" && target.charAt(1) !== "/" && target.charAt(1) !== "\\" ? target : null;
    }

    function showLogin() {
        $("home").hidden = true;
        $("login").hidden = false;
        $("sip").focus();
    }

    function loadScript(src) {
        return new Promise(function (resolve, reject) {
            var script = document.createElement("script");
            script.src = src;
            script.onload = resolve;
            script.onerror = reject;
            document.head.appendChild(script);
        });
    }

    // The app's manager plug-in draws the view of its instance.
    function manager(path, app) {
        var link = document.createElement("link");
        link.rel = "stylesheet";
        link.href = path + "/quenlix.ManagerMessages.css";
        document.head.appendChild(link);
        var files = ["web/corelib/quenlix.corelib.js", "web/appwebsocket/quenlix.appwebsocket.Connection.js",
            "quenlix.ManagerMessagesTexts.js", "quenlix.ManagerMessages.js"];
        return files.reduce(function (done, file) {
            return done.then(function () { return loadScript(path + "/" + file); });
        }, Promise.resolve()).then(function () {
            $("manager-title").hidden = false;
            var box = document.createElement("div");
            $("manager").appendChild(box);
            window.quenlix.ManagerMessages(box, { path: path, app: app });
        });
    }

    function showHome(me) {
        $("login").hidden = true;
        $("home").hidden = false;
        $("who").textContent = me.dn + " (" + me.sip + ")";
        var list = $("apps");
        list.textContent = "";
        me.apps.forEach(function (app) {
            var item = document.createElement("li");
            var link = document.createElement("a");
            link.href = app.url;
            link.textContent = app.name.replace(/~readonly$/, " (read only)");
            item.appendChild(link);
            list.appendChild(item);
        });
        if (me.manager.length && me.apps.length) {
            manager(me.manager[0], me.apps[0].name).catch(function () {
                $("manager").textContent = "The manager view could not be loaded.";
            });
        }
    }

    function refresh() {
        return fetch("/platform/me", { credentials: "same-origin" }).then(function (response) {
            if (response.status !== 200) return showLogin();
            return response.json().then(function (me) {
                var target = next();
                if (target) location.replace(target);
                else showHome(me);
            });
        });
    }

    $("login-form").addEventListener("submit", function (event) {
        event.preventDefault();
        var error = $("login-error");
        error.textContent = "";
        var button = event.target.querySelector("button");
        button.disabled = true;
        post("/platform/login", { sip: $("sip").value.trim(), password: $("password").value }).then(function (response) {
            if (response.status === 200) {
                $("password").value = "";
                return refresh();
            }
            if (response.status === 429) {
                var wait = response.headers.get("Retry-After") || "some";
                error.textContent = "Too many attempts. Try again in " + wait + " seconds.";
            }
            else {
                error.textContent = "Wrong user name or password.";
            }
            $("password").select();
        }).catch(function () {
            error.textContent = "The server cannot be reached.";
        }).then(function () {
            button.disabled = false;
        });
    });

    $("logout").addEventListener("click", function () {
        post("/platform/logout").then(function () { location.replace("/"); });
    });

    refresh().catch(showLogin);
})();
)js";

// Colors live in custom properties on :root and the dark scheme only redefines them, so every rule
// using var() follows both schemes. Inputs have a transparent background and inherit their color,
// taking the card's colors either way. In the header, #who gets the full width and order 3, which
// moves it onto its own row below the title and the sign-out button.
char const platformLoginStyle[] = R"css(:root {
    color-scheme: light dark;
    --bg: #f4f5f7;
    --card: #ffffff;
    --text: #1d2330;
    --muted: #5b6475;
    --accent: #1a5fb4;
    --danger: #b3261e;
    font-family: system-ui, -apple-system, "Segoe UI", sans-serif;
}
@media (prefers-color-scheme: dark) {
    :root {
        --bg: #14161b;
        --card: #1e2128;
        --text: #e6e8ee;
        --muted: #a2a9b8;
        --accent: #8fb8ff;
        --danger: #ffb4ab;
    }
}
body { margin: 0; background: var(--bg); color: var(--text); }
main { max-width: 32rem; margin: 0 auto; padding: 2rem 1rem; }
section { background: var(--card); border-radius: 12px; padding: 1.5rem; box-shadow: 0 1px 3px rgb(0 0 0 / 0.15); }
h1 { margin-top: 0; font-size: 1.5rem; }
label { display: block; margin: 1rem 0 0.25rem; font-weight: 600; }
input { width: 100%; box-sizing: border-box; padding: 0.6rem; font: inherit; color: inherit; background: transparent;
        border: 1px solid var(--muted); border-radius: 8px; }
button { margin-top: 1rem; padding: 0.6rem 1.2rem; font: inherit; border: 0; border-radius: 8px; background: var(--accent);
         color: var(--card); cursor: pointer; }
button:disabled { opacity: 0.6; }
:focus-visible { outline: 3px solid var(--accent); outline-offset: 2px; }
.error { color: var(--danger); min-height: 1.5em; margin: 0.5rem 0 0; }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0.5rem 1rem; }
header h1 { flex: 1; }
header button { margin: 0; }
#who { color: var(--muted); margin: 0; width: 100%; order: 3; }
#apps { list-style: none; padding: 0; }
#apps a { display: block; padding: 0.75rem; margin: 0.5rem 0; border-radius: 8px; color: var(--accent);
          border: 1px solid color-mix(in srgb, var(--muted) 40%, transparent); text-decoration: none; font-weight: 600; }
#apps a:hover { background: color-mix(in srgb, var(--accent) 10%, transparent); }
)css";
