// One logged-in websocket to an app, kept up for as long as the page lives.
//
//   var connection = new quenlix.appwebsocket.Connection({ app: "general" });
//   connection.on("ready", function (login) { ... issue the page's requests ... });
//   connection.on("state", function (state) { ... "connecting", "ready", "lost", "failed" ... });
//   connection.request({ mt: "SetFilter", src: "T", ... }, onRow).then(function (result) { ... });
//   connection.subscribe("T", function (update) { ... live updates of that src ... });
//   connection.start();
//
// The login: "AppChallenge", then the platform (which knows the user and the
// app password; the page never does) turns the challenge into the "AppLogin"
// members and digest, then "AppLogin". Requests are matched to their rows and
// final "...Result" by "src"; the server answers them strictly in order, so
// two requests with the same src are told apart by their order. Live updates
// ("update": true, "SetUnread", "SetRead") go to the subscribers of their src.
// A lost websocket is reconnected with a growing wait (1 s doubling to 30 s);
// after every login "ready" fires again, so that the page reads its lists
// again and misses nothing that happened meanwhile.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.appwebsocket = quenlix.appwebsocket || {};
quenlix.appwebsocket.Connection = function (options) {
    var events = quenlix.corelib.emitter();
    var socket = null;
    var state = "idle";
    var pending = {};       // src -> [{ mt, onRow, resolve, reject }]
    var subscribers = {};   // src -> [fn]
    var counter = 0;
    var attempt = 0;
    var retryTimer = null;
    var retryAt = 0;
    var pingTimer = null;
    var stopped = false;
    var login = null;
    var webPath = options.webPath || quenlix.corelib.webPath();
    var url = options.url || (location.protocol === "https:" ? "wss://" : "ws://") + location.host + webPath;
    var minWait = options.minWait || 1000;
    var maxWait = options.maxWait || 30000;
    var pingEvery = options.pingEvery || 30000;

    // The "AppLogin" members for `challenge`, from the platform's shell.
    var credentials = options.credentials || function (challenge) {
        return fetch("/platform/app-login", {
            method: "POST",
            credentials: "same-origin",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ app: options.app, challenge: challenge, path: webPath })
        }).then(function (response) {
            if (response.status === 401) {
                var error = new Error("not logged in");
                error.loginRequired = true;
                throw error;
            }
            if (!response.ok) throw new Error("the platform refused the login (" + response.status + ")");
            return response.json();
        });
    };

    function setState(next, detail) {
        state = next;
        events.emit("state", { state: next, detail: detail, retryAt: retryAt });
    }

    function send(message) {
        if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
    }

    function rejectAll(reason) {
        Object.keys(pending).forEach(function (src) {
            pending[src].forEach(function (entry) { entry.reject(new Error(reason)); });
        });
        pending = {};
    }

    function connect() {
        retryTimer = null;
        if (stopped) return;
        setState("connecting");
        try {
            socket = new WebSocket(url);
        }
        catch (e) {
            return lost();
        }
        var own = socket;
        socket.onopen = function () { if (own === socket) send({ mt: "AppChallenge" }); };
        socket.onmessage = function (event) { if (own === socket) receive(event.data); };
        socket.onclose = function () { if (own === socket) lost(); };
    }

    function lost() {
        socket = null;
        clearTimeout(pingTimer);
        rejectAll("connection lost");
        if (stopped) return;
        var wait = Math.min(maxWait, minWait * Math.pow(2, attempt));
        attempt++;
        // A little spread, so that clients cut off together do not return together.
        wait = Math.round(wait * (0.8 + 0.4 * Math.random()));
        retryAt = Date.now() + wait;
        retryTimer = setTimeout(connect, wait);
        setState("lost");
    }

    function fail(error) {
        stopped = true;
        if (socket) socket.close();
        socket = null;
        setState("failed", error);
        if (error && error.loginRequired) events.emit("login-required", error);
    }

    function receive(text) {
        var message;
        try {
            message = JSON.parse(text);
        }
        catch (e) {
            return;
        }
        if (!message || typeof message !== "object") return;
        if (message.mt === "AppChallengeResult") return answerChallenge(message.challenge);
        if (message.mt === "AppLoginResult") return loggedIn(message);
        route(message);
    }

    function answerChallenge(challenge) {
        var own = socket;
        credentials(challenge).then(function (members) {
            if (own !== socket) return;
            login = members;
            send({
                mt: "AppLogin",
                app: members.app || options.app,
                domain: members.domain,
                sip: members.sip,
                guid: members.guid,
                dn: members.dn,
                info: members.info,
                digest: members.digest
            });
        }, function (error) {
            if (own === socket) fail(error);
        });
    }

    function loggedIn(result) {
        if (!result.ok) return fail(new Error("the app refused the login"));
        attempt = 0;
        login.domain = result.domain || login.domain;
        // A server of another build serves other client files: a page of
        // the app loads those.
        if (location.pathname.indexOf(webPath + "/") === 0) {
            request({ mt: "CheckBuild", url: location.href }).then(function (check) {
                if (check.url) location.replace(check.url);
            }, function () {});
        }
        schedulePing();
        setState("ready");
        events.emit("ready", login);
    }

    // A websocket can die without a close (a laptop's network goes): a
    // request left unanswered tells.
    function schedulePing() {
        clearTimeout(pingTimer);
        pingTimer = setTimeout(function () {
            if (state !== "ready") return;
            var own = socket;
            var answered = false;
            var timeout = setTimeout(function () {
                if (!answered && own === socket && own) own.close();
            }, 10000);
            request({ mt: "Test" }).then(function () {
                answered = true;
                clearTimeout(timeout);
                schedulePing();
            }, function () { clearTimeout(timeout); });
        }, pingEvery);
    }

    function route(message) {
        var src = message.src;
        var update = message.update === true || message.mt === "SetUnread" || message.mt === "SetRead";
        var queue = src !== undefined && pending[src];
        if (!update && queue && queue.length) {
            var entry = queue[0];
            if (message.mt === entry.mt + "Result") {
                queue.shift();
                if (!queue.length) delete pending[src];
                entry.resolve(message);
            }
            else if (entry.onRow) {
                entry.onRow(message);
            }
            return;
        }
        if (update && subscribers[src]) subscribers[src].slice().forEach(function (fn) { fn(message); });
    }

    // Sends `message` (with a src of its own when it has none); `onRow` hears
    // its rows. Resolves with the final result; rejects when the connection
    // is lost first or is not ready.
    function request(message, onRow) {
        if (state !== "ready" && message.mt !== "CheckBuild") return Promise.reject(new Error("not connected"));
        if (message.src === undefined) message.src = "r" + ++counter;
        return new Promise(function (resolve, reject) {
            (pending[message.src] = pending[message.src] || []).push({
                mt: message.mt, onRow: onRow, resolve: resolve, reject: reject
            });
            send(message);
        });
    }

    function subscribe(src, fn) {
        (subscribers[src] = subscribers[src] || []).push(fn);
        return function () {
            subscribers[src] = subscribers[src].filter(function (f) { return f !== fn; });
        };
    }

    return {
        start: function () {
            stopped = false;
            connect();
        },
        // Tries again at once instead of waiting for the next attempt.
        retryNow: function () {
            if (state !== "lost") return;
            clearTimeout(retryTimer);
            connect();
        },
        close: function () {
            stopped = true;
            clearTimeout(retryTimer);
            clearTimeout(pingTimer);
            if (socket) socket.close();
            socket = null;
            rejectAll("closed");
            setState("closed");
        },
        request: request,
        subscribe: subscribe,
        on: events.on,
        state: function () { return state; },
        login: function () { return login; },
        webPath: webPath
    };
};
