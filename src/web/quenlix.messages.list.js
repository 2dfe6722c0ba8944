// What the topic and discussion pages share: the page frame (the app and
// topic of the page, the connection, the unread count in the tab title,
// notifications of mentions while the page is hidden, the people seen) and
// the list of messages with its controls (likes, edit and delete of one's
// own messages, unread marks). Every text from a message is set as text.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};
quenlix.messages = quenlix.messages || {};

// ---- the page frame ----

quenlix.messages.page = function (options) {
    var lib = quenlix.corelib;
    var base = quenlix.widgets.base;
    var $ = function (id) { return document.getElementById(id); };
    var app = lib.param("app");
    if (!app || !/^[\w.+~-]+$/.test(app)) {
        $("title").textContent = "No app given";
        $("subtitle").textContent = "Open this page from the platform's list of apps.";
        return null;
    }
    var topic = app.replace(/~.*$/, "");
    var readonly = Boolean(options.readonly) || /~readonly$/.test(app);
    var connection = quenlix.appwebsocket.Connection({ app: app });
    var events = lib.emitter();
    var people = new Map();
    var baseTitle = options.title(topic);
    var unread = base.counter($("unread-total"), "total", function (n) { return n + " unread"; });
    var page = {
        app: app,
        topic: topic,
        readonly: readonly,
        connection: connection,
        me: null,
        on: events.on,
        topicUrl: function () {
            return (readonly ? "quenlix-topic~readonly.htm" : "quenlix-topic.htm") + "?app=" + encodeURIComponent(app);
        },
        discussionUrl: function (id) {
            return "quenlix-discussion.htm?app=" + encodeURIComponent(app) + "&id=" + encodeURIComponent(id);
        },
        // Somebody seen in a list, offered when a mention is typed.
        learn: function (sip, dn) {
            if (sip && (dn || !people.has(sip))) people.set(sip, dn || people.get(sip) || "");
        },
        people: function () {
            var list = [];
            people.forEach(function (dn, sip) { if (sip !== page.me) list.push({ sip: sip, dn: dn }); });
            return list.sort(function (a, b) { return (a.dn || a.sip).localeCompare(b.dn || b.sip); });
        },
        name: function (sip) {
            return people.get(sip) || sip;
        },
        // Mentions resolved to the SIP names of people seen, letter case aside.
        resolve: function (names) {
            return names.map(function (name) {
                var known = null;
                people.forEach(function (dn, sip) { if (sip.toLowerCase() === name.toLowerCase()) known = sip; });
                return known || name;
            });
        },
        failed: function (what) {
            return function (error) {
                base.notice(what + (error && error.message === "connection lost" ? ": the connection was lost." : "."));
                throw error;
            };
        },
        // A result passed on, or `what` told and the chain broken when it reports an error.
        checked: function (what) {
            return function (result) {
                if (result.error) {
                    base.notice(what + ".");
                    throw new Error(what);
                }
                return result;
            };
        }
    };

    function showTitle() {
        var n = unread.get();
        document.title = (n ? "(" + n + ") " : "") + baseTitle;
    }

    $("title").textContent = options.heading(topic);
    document.title = baseTitle;
    base.banner($("banner"), connection);

    connection.on("login-required", function () {
        location.replace("/?next=" + encodeURIComponent(location.pathname + location.search + location.hash));
    });

    // The unread count of the whole topic (the tab title) and mentions of
    // the user, both live.
    connection.subscribe("U", function (update) {
        unread.set(unread.get() + (update.mt === "SetUnread" ? 1 : update.mt === "SetRead" ? -1 : 0));
        showTitle();
        events.emit(update.mt === "SetRead" ? "read" : "unread");
    });
    connection.subscribe("M", function (update) {
        var msg = update.msg;
        if (!msg || msg.author === page.me || !document.hidden) return;
        if (!("Notification" in window) || Notification.permission !== "granted") return;
        var note = new Notification((msg.dn || msg.author) + " mentioned you in " + topic, {
            body: String(msg.text || "").slice(0, 200),
            tag: "mention-" + msg.id,
            icon: "quenlix-topic.png"
        });
        note.onclick = function () {
            window.focus();
            location.href = page.discussionUrl(msg.addsTo);
        };
    });

    var bell = $("notify");
    function showBell() {
        bell.hidden = !("Notification" in window) || Notification.permission !== "default";
    }
    bell.addEventListener("click", function () {
        Notification.requestPermission().then(showBell);
    });
    showBell();

    connection.on("ready", function (login) {
        page.me = login.sip;
        page.learn(login.sip, login.dn);
        $("me").textContent = login.dn;
        var scope = { topics: [topic] };
        connection.request({ mt: "SetUnreadFilter", src: "U", filter: scope }).then(function (result) {
            unread.set(result.count || 0);
            showTitle();
        }, function () {});
        connection.request({ mt: "SetFilter", src: "M", count: 1, addsTo: 0,
            filter: { topics: [topic], notifies: [login.sip] } }).catch(function () {});
        events.emit("ready", login);
    });

    page.start = function () { connection.start(); };
    return page;
};

// ---- the list of messages ----

// `mode` "topic": one entry per discussion (its first message), newest
// activity first, opening the discussion; "discussion": every message of one
// discussion, oldest first. `actions`: open(item), like(item), likers(item),
// reply(item), edit(item, text, references) and remove(item), each returning
// a promise where the server is asked; token(token) for a click on a #tag or
// @mention; seen(item) when an unread message was read. `attachments`: the
// attachments of the page (quenlix.messages.attachments), shown in each card.
quenlix.messages.list = function (container, page, options) {
    var lib = quenlix.corelib;
    var base = quenlix.widgets.base;
    var el = lib.el;
    var items = new Map();         // message id -> item
    var discussions = new Map();   // discussion id -> item (topic mode)
    var topicMode = options.mode === "topic";
    var watcher = quenlix.widgets.scroll.seen(function (id) {
        var item = items.get(id);
        if (item && isUnread(item)) options.actions.seen(item);
    });

    function isUnread(item) {
        return item.author !== page.me && (topicMode ? item.unread > 0 : !item.read);
    }

    function order(a, b) {
        if (topicMode) return b.rtimestamp - a.rtimestamp || b.id - a.id;
        return a.timestamp - b.timestamp || a.id - b.id;
    }

    function build(item) {
        var node = el("li", "message");
        node.dataset.id = String(item.id);
        var card = el("article", "message-card", node);
        var head = el("div", "message-head", card);
        item.portrait = quenlix.portrait.create(item.author, item.dn, head);
        var who = el("div", "message-who", head);
        item.authorNode = el("span", "author", who);
        item.timeNode = lib.time(item.timestamp, who, "message-time");
        item.editedNode = el("span", "edited", who, "edited");
        item.mark = el("span", "new-mark", head, topicMode ? "" : "New");
        item.textNode = el("div", "message-text", card);
        var actions = el("div", "message-actions", card);
        if (options.attachments) options.attachments.attach(item, card, actions);
        if (topicMode) {
            item.repliesLink = el("a", "replies", actions);
            quenlix.widgets.vector.icon("replies", item.repliesLink);
            item.repliesCount = el("span", "count", item.repliesLink);
            item.repliesLink.href = page.discussionUrl(item.addsTo);
            item.repliesLink.addEventListener("click", function (event) {
                event.preventDefault();
                options.actions.open(item);
            });
        }
        else if (!page.readonly) {
            base.button(actions, { icon: "reply", label: "Reply", className: "quiet reply", onClick: function () {
                options.actions.reply(item);
            } });
        }
        item.likeButton = base.button(actions, { icon: "like", label: "Like", className: "quiet like",
            onClick: function () { options.actions.like(item); } });
        item.likesButton = el("button", "likes", actions);
        item.likesButton.type = "button";
        item.likesButton.addEventListener("click", function () { options.actions.likers(item); });
        if (item.author === page.me && !page.readonly) {
            var more = base.button(actions, { icon: "more", label: "More actions", iconOnly: true,
                className: "quiet more-actions" });
            more.setAttribute("aria-haspopup", "menu");
            more.setAttribute("aria-expanded", "false");
            more.addEventListener("click", function () {
                var choices = [{ label: "Edit", icon: "edit", action: function () { edit(item); } }];
                if (options.attachments) {
                    choices.push({ label: "Attach files", icon: "attach", action: function () {
                        options.attachments.pick(item);
                    } });
                }
                choices.push({ label: "Delete", icon: "remove", action: function () { options.actions.remove(item); } });
                quenlix.widgets.popup.menu(more, choices);
            });
        }
        if (topicMode) {
            // The whole card opens the discussion; its buttons and links do their own.
            card.addEventListener("click", function (event) {
                if (event.target.closest("button, a, form, .editor, .attachments")) return;
                options.actions.open(item);
            });
        }
        item.node = node;
    }

    // Shows the item's current values; the elements stay, so nothing around them moves.
    function render(item) {
        item.authorNode.textContent = item.dn || page.name(item.author);
        item.authorNode.title = item.author;
        if (Number(item.timeNode.dataset.ms) !== item.timestamp) lib.setTime(item.timeNode, item.timestamp);
        item.editedNode.hidden = !item.edited;
        if (!item.editing) lib.renderText(item.textNode, item.text, options.actions.token);
        var unreadNow = isUnread(item);
        item.node.classList.toggle("unread", unreadNow);
        item.node.classList.toggle("mine", item.author === page.me);
        item.mark.classList.toggle("invisible", !unreadNow);
        if (topicMode) {
            item.mark.textContent = item.unread + " new";
            item.repliesCount.textContent = String(item.replies);
            item.repliesLink.setAttribute("aria-label",
                item.replies === 1 ? "1 reply" : item.replies + " replies" + (unreadNow ? ", " + item.unread + " new" : ""));
        }
        item.likeButton.setAttribute("aria-pressed", item.like ? "true" : "false");
        item.likeButton.labelNode.textContent = item.like ? "Liked" : "Like";
        item.likesButton.textContent = item.likes ? String(item.likes) : "";
        item.likesButton.classList.toggle("invisible", !item.likes);
        item.likesButton.setAttribute("aria-label", item.likes === 1 ? "1 like: who?" : item.likes + " likes: who?");
        if (unreadNow && !topicMode) watcher.observe(item.node, item.id);
    }

    function place(item) {
        var next = null;
        items.forEach(function (other) {
            if (other !== item && order(item, other) < 0 && (!next || order(other, next) < 0)) next = other;
        });
        var before = next ? next.node : null;
        if (item.node.parentNode === container && item.node.nextSibling === before) return;
        quenlix.widgets.scroll.keepInView(container, function () {
            container.insertBefore(item.node, before);
        });
    }

    // Takes a message as the server sends it ("Add" rows and updates).
    function upsert(msg) {
        var id = msg.id;
        if (!id) return null;
        var item = items.get(id);
        var fresh = !item;
        if (fresh) {
            item = { id: id, replies: 0, likes: 0, like: false, read: 0, unread: 0, edited: false };
            items.set(id, item);
        }
        ["addsTo", "repliesTo", "author", "dn", "topic", "text", "replies", "likes", "like", "read", "unread"]
            .forEach(function (key) { if (msg[key] !== undefined) item[key] = msg[key]; });
        item.timestamp = msg.timestamp || item.timestamp || Date.now();
        item.rtimestamp = Math.max(msg.rtimestamp || 0, item.rtimestamp || 0, item.timestamp);
        page.learn(item.author, item.dn);
        if (topicMode) discussions.set(item.addsTo, item);
        if (fresh) build(item);
        render(item);
        place(item);
        return item;
    }

    // A reply arrived in a discussion of the topic list.
    function replied(msg) {
        var item = discussions.get(msg.addsTo);
        if (!item) return;
        item.replies++;
        item.rtimestamp = Math.max(item.rtimestamp, msg.timestamp || Date.now());
        if (msg.author !== page.me) item.unread++;
        render(item);
        place(item);
    }

    function change(item, values) {
        Object.keys(values).forEach(function (key) { item[key] = values[key]; });
        render(item);
    }

    function remove(item) {
        watcher.unobserve(item.node);
        if (options.attachments) options.attachments.forget(item);
        items.delete(item.id);
        if (topicMode && discussions.get(item.addsTo) === item) discussions.delete(item.addsTo);
        quenlix.widgets.scroll.keepInView(container, function () { item.node.remove(); });
    }

    function edit(item) {
        if (item.editing) return;
        item.editing = true;
        item.textNode.hidden = true;
        var editor = quenlix.widgets.edit.editor(item.textNode.parentNode, {
            label: "Edit message",
            send: "Save",
            text: item.text,
            people: page.people,
            onCancel: done,
            onSend: function (text, references) {
                return options.actions.edit(item, text, references).then(function () {
                    change(item, { text: text, edited: true });
                    done();
                });
            }
        });
        item.textNode.parentNode.insertBefore(editor.node, item.textNode.nextSibling);
        editor.focus();
        function done() {
            item.editing = false;
            editor.node.remove();
            item.textNode.hidden = false;
            render(item);
            item.likeButton.focus();
        }
    }

    function clear() {
        items.forEach(function (item) {
            watcher.unobserve(item.node);
            if (options.attachments) options.attachments.forget(item);
        });
        items.clear();
        discussions.clear();
        lib.clear(container);
    }

    // The item a page of older entries continues after.
    function last() {
        var found = null;
        items.forEach(function (item) { if (!found || order(item, found) > 0) found = item; });
        return found;
    }

    return {
        upsert: upsert,
        replied: replied,
        change: change,
        remove: remove,
        clear: clear,
        last: last,
        get: function (id) { return items.get(id); },
        byDiscussion: function (id) { return discussions.get(id); },
        items: function () { return Array.from(items.values()).sort(order); },
        size: function () { return items.size; }
    };
};

// ---- likes, shared by both pages ----

// Likes change the count and likers of a message; the server's list of
// likes is the truth (a like of this session comes back as an update too).
quenlix.messages.likes = function (page, list) {
    var connection = page.connection;
    var likers = new Map();  // message id -> [{ sip, time }]
    var refreshing = new Map();

    function refresh(item) {
        if (refreshing.has(item.id)) return refreshing.get(item.id);
        var rows = [];
        var done = connection.request({ mt: "Likes", id: item.id }, function (row) {
            if (row.mt === "Like") rows.push({ sip: row.sip, time: row.time });
        }).then(function () {
            refreshing.delete(item.id);
            likers.set(item.id, rows);
            rows.forEach(function (row) { page.learn(row.sip); });
            // At most 100 rows come: a longer list keeps the larger count it had.
            var count = rows.length < 100 ? rows.length : Math.max(rows.length, item.likes);
            list.change(item, {
                likes: count,
                like: rows.some(function (row) { return row.sip === page.me; })
            });
            return rows;
        }, function (error) {
            refreshing.delete(item.id);
            throw error;
        });
        refreshing.set(item.id, done);
        return done;
    }

    function toggle(item) {
        var request = item.like ? { mt: "UnLike", id: item.id } : {
            mt: "Like", id: item.id, type: 0, author: item.author, addsTo: item.addsTo,
            repliesTo: item.repliesTo || 0, topic: item.topic || page.topic, text: item.text
        };
        return connection.request(request).then(function () { return refresh(item); })
            .catch(page.failed(item.like ? "Could not take the like back" : "Could not like"));
    }

    function show(item) {
        return refresh(item).then(function (rows) {
            return quenlix.widgets.popup.list(rows.length === 1 ? "1 like" : rows.length + " likes", function (ul) {
                rows.forEach(function (row) {
                    var li = quenlix.corelib.el("li", "person", ul);
                    quenlix.portrait.create(row.sip, page.name(row.sip), li);
                    quenlix.corelib.el("span", "name", li, page.name(row.sip));
                    quenlix.corelib.time(row.time, li, "when");
                });
            });
        }).catch(function () {});
    }

    // Live like updates: the count is read again.
    connection.subscribe("K", function (update) {
        var item = update.msg && list.get(update.msg.id);
        if (item) refresh(item).catch(function () {});
    });

    return { toggle: toggle, show: show, refresh: refresh };
};

// ---- attachments, shared by both pages ----

// The files of the messages shown: download links with their sizes, and for
// one's own messages uploads with progress (picked, dropped onto the card or
// sent with a new message) and deletion. The file URLs carry this session's
// id and key, so after every login the lists are read again.
quenlix.messages.attachments = function (page) {
    var lib = quenlix.corelib;
    var base = quenlix.widgets.base;
    var files = quenlix.widgets.file;
    var el = lib.el;
    var connection = page.connection;
    // The server takes no larger upload.
    var maxSize = 256 * 1024 * 1024;
    var shown = new Map();   // message id -> item whose files are shown
    var keys = null;         // { session, key } of this login

    // The URLs are relative to the app's web path, whatever page shows them.
    function appUrl(relative) {
        return new URL(relative, location.origin + connection.webPath + "/").href;
    }

    // PostResult and UpdateResult name the session; a file URL does too.
    function learn(result) {
        if (result && result.session && result.key) keys = { session: result.session, key: result.key };
    }

    function learnFromUrl(url) {
        var query = new URL(url).searchParams;
        learn({ session: query.get("session"), key: query.get("key") });
    }

    // Only posts and edits answer with the session's id and key: an edit
    // of no message (id 0) changes nothing and brings them.
    function sessionKeys() {
        if (keys) return Promise.resolve(keys);
        return connection.request({ mt: "Update", id: 0, text: "" }).then(function (result) {
            learn(result);
            if (!keys) throw new Error("no session key");
            return keys;
        });
    }

    function check(file) {
        if (file.size > maxSize) {
            return "\u201c" + file.name + "\u201d (" + lib.formatSize(file.size) + ") is too large to send: a file may have " +
                "at most " + lib.formatSize(maxSize) + ".";
        }
        return null;
    }

    function reason(error) {
        if (error.status === 0) return "the connection to the server was lost";
        if (error.status === 404) return "the server does not take files for this message from you any more; reload the page";
        if (error.status === 400 || error.status === 413) return "the file was cut short or is larger than " + lib.formatSize(maxSize);
        return "the server could not store it (error " + error.status + ")";
    }

    function own(item) {
        return item.author === page.me && !page.readonly;
    }

    // The card's part for files: the list of links and, below, the uploads under way.
    function attach(item, card, before) {
        var box = el("div", "attachments");
        card.insertBefore(box, before);
        item.fileList = el("ul", "file-links", box);
        item.fileList.setAttribute("aria-label", "Attached files");
        item.uploadList = el("ul", "uploads", box);
        item.uploadList.setAttribute("aria-label", "Files being sent");
        item.files = [];
        shown.set(item.id, item);
        if (own(item)) {
            item.picker = files.picker(box, { label: "Attach files", onFiles: function (list) { upload(item, list); } });
            item.picker.hidden = true;
            files.dropTarget(card, function (list) { upload(item, list); });
        }
        refresh(item);
    }

    function forget(item) {
        shown.delete(item.id);
    }

    function refresh(item) {
        return connection.request({ mt: "Attachments", id: item.id }).then(function (result) {
            if (!item.node.isConnected) return;
            item.files = (result.files || []).map(function (file) {
                var url = appUrl(file.url);
                learnFromUrl(url);
                return { id: file.id, name: file.name, url: url, size: file.size };
            });
            render(item);
        }, function () {});
    }

    function render(item) {
        lib.clear(item.fileList);
        item.files.forEach(function (file) {
            var li = el("li", "file-link", item.fileList);
            var link = el("a", "attachment", li);
            link.href = file.url;
            link.download = files.safeName(file.name);
            quenlix.widgets.vector.icon("file", link);
            el("span", "file-name", link, file.name);
            if (file.size !== undefined) el("span", "file-size", link, lib.formatSize(file.size));
            if (own(item)) {
                base.button(li, { icon: "remove", label: "Delete " + file.name, iconOnly: true, className: "quiet",
                    onClick: function () { remove(item, file); } });
            }
        });
        item.fileList.hidden = !item.files.length;
    }

    // Uploads one after the other, so that each gets the whole line.
    function upload(item, list) {
        var queue = Promise.resolve();
        list.forEach(function (file) {
            var row = progressRow(item, file);
            var refused = check(file);
            if (refused) return row.failed(refused);
            queue = queue.then(function () { return send(item, file, row); });
        });
        return queue;
    }

    function send(item, file, row) {
        if (row.cancelled) return null;
        return sessionKeys().then(function (k) {
            var transfer = files.upload(appUrl("?msg-id=" + item.id + "&file-name=" + encodeURIComponent(file.name) +
                "&session=" + k.session + "&key=" + k.key), file, row.progress);
            row.abort = transfer.abort;
            return transfer.done;
        }).then(function () {
            row.node.remove();
            return refresh(item);
        }, function (error) {
            if (error.aborted) return row.node.remove();
            // After a lost login the key is read again.
            if (error.status === 404 || error.status === 0) keys = null;
            row.failed("Could not send \u201c" + file.name + "\u201d: " + (error.status === undefined
                ? "there is no connection to the server" : reason(error)) + ".");
        });
    }

    function progressRow(item, file) {
        var li = el("li", "upload", item.uploadList);
        var line = el("div", "upload-line", li);
        quenlix.widgets.vector.icon("file", line);
        el("span", "file-name", line, file.name);
        var state = el("span", "file-size", line, lib.formatSize(file.size));
        var bar = el("div", "progress", li);
        bar.setAttribute("role", "progressbar");
        bar.setAttribute("aria-label", "Sending " + file.name);
        bar.setAttribute("aria-valuemin", "0");
        bar.setAttribute("aria-valuemax", "100");
        bar.setAttribute("aria-valuenow", "0");
        var fill = el("div", "progress-fill", bar);
        var row = { node: li, cancelled: false, abort: null };
        var cancel = base.button(line, { icon: "close", label: "Cancel sending " + file.name, iconOnly: true,
            className: "quiet", onClick: function () {
                row.cancelled = true;
                if (row.abort) row.abort();
                else li.remove();
            } });
        row.progress = function (sent, total) {
            var percent = total ? Math.min(100, Math.round(sent * 100 / total)) : 0;
            fill.style.width = percent + "%";
            bar.setAttribute("aria-valuenow", String(percent));
            state.textContent = lib.formatSize(sent) + " of " + lib.formatSize(total);
        };
        row.failed = function (message) {
            row.abort = null;
            li.classList.add("failed");
            bar.remove();
            state.remove();
            var text = el("p", "upload-error", li, message);
            text.setAttribute("role", "alert");
            cancel.labelNode.textContent = "Dismiss";
        };
        return row;
    }

    function remove(item, file) {
        return quenlix.widgets.popup.confirm("Delete file", "Delete \u201c" + file.name + "\u201d from the message? " +
            "This cannot be undone.", "Delete").then(function (yes) {
            if (!yes) return;
            return sessionKeys().then(function (k) {
                return fetch(appUrl("?msg-id=" + item.id + "&del=" + file.id + "&session=" + k.session + "&key=" + k.key),
                    { method: "POST" });
            }).then(function (response) {
                if (!response.ok) throw new Error(String(response.status));
                return refresh(item);
            }).catch(function () {
                base.notice("Could not delete \u201c" + file.name + "\u201d.");
            });
        });
    }

    // Every login is a new session: new keys, new URLs. (Before the page
    // hears of it, so that the cards it makes then are read once.)
    page.on("ready", function () {
        keys = null;
        shown.forEach(function (item) {
            if (item.node.isConnected) refresh(item);
            else forget(item);
        });
    });

    return {
        attach: attach,
        forget: forget,
        upload: upload,
        check: check,
        // page.checked for the result of a post or an edit, which also names the session for uploads.
        checked: function (what) {
            var passed = page.checked(what);
            return function (result) {
                learn(result);
                return passed(result);
            };
        },
        pick: function (item) { if (item.picker) item.picker.open(); }
    };
};
