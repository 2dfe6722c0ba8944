// The manager's view of one messages instance: its name, domain, web path,
// build and whether its database works. The instance registers its
// websocket only once its database is set up, and closes every session when
// the database goes: a login and one request that reads from the database
// tell the state.
//
//   quenlix.ManagerMessages(container, { path: "/messages", app: "general" });
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.ManagerMessages = function (container, options) {
    var el = quenlix.corelib.el;
    var languages = quenlix.ManagerMessagesTexts;
    var language = (navigator.language || "en").slice(0, 2);
    var t = languages[language] || languages.en;

    var card = el("section", "manager-messages", container);
    var head = el("header", "manager-head", card);
    var icon = el("img", "manager-icon", head);
    icon.src = options.path + "/quenlix-messages.png";
    icon.alt = "";
    el("h3", null, head, t.title);
    var rows = el("dl", "manager-rows", card);
    function row(label) {
        el("dt", null, rows, label);
        return el("dd", null, rows, "–");
    }
    var instance = row(t.instance);
    var domain = row(t.domain);
    row(t.webPath).textContent = options.path;
    var build = row(t.build);
    var database = row(t.database);
    database.setAttribute("aria-live", "polite");
    var actions = el("div", "manager-actions", card);
    var check = el("button", "button", actions, t.check);
    check.type = "button";

    var connection = null;
    function show(state) {
        database.textContent = t[state];
        database.className = "state-" + state;
    }

    function probe() {
        if (connection) connection.close();
        show("checking");
        connection = quenlix.appwebsocket.Connection({ app: options.app, webPath: options.path, maxWait: 60000 });
        connection.on("ready", function (login) {
            instance.textContent = options.path.split("/").pop();
            domain.textContent = login.domain;
            // Asked about a page of build 0, the app names its own build.
            connection.request({ mt: "CheckBuild", url: location.origin + options.path + "/0/x" }).then(function (check) {
                var match = /\/(\d+)\/x$/.exec(check.url || "");
                build.textContent = match ? match[1] : "–";
            }, function () {});
            connection.request({ mt: "SetUnreadFilter", src: "manager", filter: { topics: ["-"] } }).then(function () {
                show("working");
            }, function () {});
        });
        connection.on("state", function (info) {
            if (info.state === "lost") show("unreachable");
            if (info.state === "failed") show("refused");
        });
        connection.start();
    }
    check.addEventListener("click", probe);
    probe();
    return { close: function () { if (connection) connection.close(); } };
};
