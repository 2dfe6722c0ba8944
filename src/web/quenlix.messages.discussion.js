// The discussion page: the first message of one discussion and its replies,
// oldest first, with live replies and likes, a reply box, edit and delete of
// one's own messages, and read marks set as messages come into view.
"use strict";
(function () {
    var lib = quenlix.corelib;
    var base = quenlix.widgets.base;
    var $ = function (id) { return document.getElementById(id); };
    var id = Number(lib.param("id"));

    var page = quenlix.messages.page({
        readonly: false,
        title: function (topic) { return "Discussion in " + topic + " · Messages"; },
        heading: function (topic) { return topic; }
    });
    if (!page) return;
    var connection = page.connection;
    var topic = page.topic;
    $("back").href = page.topicUrl();
    if (!id) {
        $("subtitle").textContent = "No discussion given";
        return;
    }

    var replyTo = null;
    var attachments = quenlix.messages.attachments(page);
    var list = quenlix.messages.list($("list"), page, {
        mode: "discussion",
        attachments: attachments,
        actions: {
            like: function (item) { return likes.toggle(item); },
            likers: function (item) { return likes.show(item); },
            reply: setReplyTo,
            edit: function (item, text, refs) {
                return connection.request({ mt: "Update", id: item.id, text: text, notify: page.resolve(refs.mentions),
                    tags: refs.tags }).then(attachments.checked("Could not save the change"));
            },
            remove: remove,
            seen: markRead,
            token: function (token) {
                var key = token.type === "tag" ? "tags" : "notifies";
                location.href = page.topicUrl() + "#" + key + "=" + encodeURIComponent(token.name);
            }
        }
    });
    var likes = quenlix.messages.likes(page, list);

    function isRoot(item) {
        return !item.repliesTo;
    }

    function showRoot(item) {
        $("subtitle").textContent = (item.dn || page.name(item.author)) + ": " + String(item.text).split("\n")[0];
        $("missing").hidden = true;
    }

    function remove(item) {
        var root = isRoot(item);
        return quenlix.widgets.popup.confirm(root ? "Delete discussion" : "Delete reply",
            root ? "Delete this message and all replies to it? This cannot be undone."
                : "Delete this reply and the replies to it? This cannot be undone.", "Delete").then(function (yes) {
            if (!yes) return;
            return connection.request({ mt: "Delete", id: item.id }).then(page.checked("Could not delete")).then(function () {
                if (root) return location.replace(page.topicUrl());
                // Replies to the deleted reply went with it.
                var gone = [item.id];
                list.items().forEach(function (other) {
                    if (gone.indexOf(other.repliesTo) >= 0) gone.push(other.id);
                });
                gone.forEach(function (goneId) {
                    if (list.get(goneId)) list.remove(list.get(goneId));
                });
            }, function () {});
        });
    }

    var reading = new Set();
    function markRead(item) {
        if (reading.has(item.id)) return;
        reading.add(item.id);
        connection.request({ mt: "SetRead", id: item.id }).then(function () {
            list.change(item, { read: Date.now() });
        }, function () {}).then(function () { reading.delete(item.id); });
    }

    // ---- replying ----

    var editor = null;
    function setReplyTo(item) {
        replyTo = item && !isRoot(item) ? item : null;
        var note = $("reply-to");
        note.hidden = !replyTo;
        if (replyTo) $("reply-to-name").textContent = "Replying to " + (replyTo.dn || page.name(replyTo.author));
        if (editor) editor.focus();
    }
    $("reply-to-cancel").addEventListener("click", function () { setReplyTo(null); });

    if (!page.readonly) {
        editor = quenlix.widgets.edit.editor($("compose"), {
            label: "Reply",
            placeholder: "Write a reply… (#tag, @mention)",
            send: "Reply",
            draftKey: "quenlix.draft." + topic + "." + id,
            people: page.people,
            files: { check: attachments.check },
            onSend: function (text, refs, files) {
                var target = replyTo ? replyTo.id : rootId();
                if (!target) {
                    base.notice("The discussion is not loaded yet.");
                    return Promise.reject(new Error("no root"));
                }
                return connection.request({ mt: "Post", topic: topic, text: text, repliesTo: target, filterSrc: "L",
                    notify: page.resolve(refs.mentions), tags: refs.tags })
                    .then(attachments.checked("Could not send the reply"), page.failed("Could not send the reply"))
                    .then(function (result) {
                        var item = list.upsert({ id: result.id, addsTo: result.addsTo || id, repliesTo: target, author: page.me,
                            dn: page.name(page.me), topic: topic, text: text, timestamp: Date.now(), read: 0 });
                        setReplyTo(null);
                        if (item && files.length) attachments.upload(item, files);
                        window.scrollTo(0, document.body.scrollHeight);
                    });
            }
        });
    }

    function rootId() {
        var root = list.items().filter(isRoot)[0];
        return root ? root.id : 0;
    }

    $("export").addEventListener("click", function () {
        var lines = list.items().map(function (item) {
            return "[" + new Date(item.timestamp).toLocaleString() + "] " + (item.dn || page.name(item.author)) + ":\n" +
                item.text + "\n";
        });
        quenlix.widgets.file.save(topic + " discussion " + id + ".txt", lines.join("\n"));
    });

    // ---- reading ----

    var rootRead = false;
    function add(message) {
        if (message.mt === "Add" && message.msg && message.msg.addsTo === id) {
            var item = list.upsert(message.msg);
            if (item && isRoot(item)) {
                rootRead = true;
                showRoot(item);
            }
        }
    }

    // The first message of a discussion comes only with the topic's list:
    // its pages are searched (newest activity first, so mostly the first page).
    // That list is also the live filter of the page.
    function readRoot() {
        var pages = 0;
        rootRead = false;
        function next(last) {
            if (rootRead || !last || ++pages > 10) {
                // A first message only remembered from the topic page was deleted meanwhile.
                var stale = !rootRead && !last && list.items().filter(isRoot)[0];
                if (stale) list.remove(stale);
                $("missing").hidden = list.items().some(isRoot);
                return;
            }
            var oldest = null;
            return connection.request({ mt: "GetMore", src: "L", count: 100, addsTo: 0, read: true,
                timestamp: last.rtimestamp, id: last.addsTo }, function (message) {
                add(message);
                if (message.msg) oldest = message.msg;
            }).then(function () { return next(oldest); });
        }
        var last = null;
        return connection.request({ mt: "SetFilter", src: "L", count: 100, addsTo: 0, read: true,
            filter: { topics: [topic] } }, function (message) {
            add(message);
            if (message.msg) last = message.msg;
        }).then(function () { return next(last); }).catch(function () {});
    }

    function readReplies() {
        return connection.request({ mt: "Discussion", discussion: id, count: 1000 }, add).catch(function () {});
    }

    connection.subscribe("L", function (update) {
        var msg = update.msg;
        if (!msg || msg.addsTo !== id) return;
        list.upsert({ id: msg.id, addsTo: msg.addsTo, repliesTo: msg.repliesTo, author: msg.author, dn: msg.dn,
            topic: msg.topic, text: msg.text, timestamp: msg.timestamp || Date.now(), read: 0 });
    });

    // The topic page left the first message behind: shown at once, then read
    // from the server. Only once logged in, as the controls depend on whose it is.
    function cachedRoot() {
        try {
            var cached = JSON.parse(sessionStorage.getItem("quenlix.discussion." + id) || "null");
            if (cached && cached.addsTo === id && !list.get(cached.id)) showRoot(list.upsert(cached));
        }
        catch (e) { /* read from the server */ }
    }

    page.on("ready", function () {
        cachedRoot();
        readRoot();
        readReplies();
        connection.request({ mt: "SetFilter", src: "K", count: 1, addsTo: id, liked: true,
            filter: { topics: [topic] } }).catch(function () {});
    });
    page.start();
})();
