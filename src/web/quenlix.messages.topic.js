// The topic page: the discussions of one topic, newest activity first, with
// a box to start one (not on the read-only page), a filter bar of tags,
// authors and mentions, and the user's saved filters as views with their
// unread counts. New discussions and replies arrive live.
"use strict";
(function () {
    var lib = quenlix.corelib;
    var base = quenlix.widgets.base;
    var el = lib.el;
    var $ = function (id) { return document.getElementById(id); };
    var pageSize = 30;

    var page = quenlix.messages.page({
        readonly: document.body.classList.contains("readonly"),
        title: function (topic) { return topic + " · Messages"; },
        heading: function (topic) { return topic; }
    });
    if (!page) return;
    var connection = page.connection;
    var topic = page.topic;
    $("subtitle").textContent = page.readonly ? "Read only" : "Discussions";

    var attachments = quenlix.messages.attachments(page);
    var list = quenlix.messages.list($("list"), page, {
        mode: "topic",
        attachments: attachments,
        actions: {
            open: open,
            like: function (item) { return likes.toggle(item); },
            likers: function (item) { return likes.show(item); },
            edit: function (item, text, refs) {
                return connection.request({ mt: "Update", id: item.id, text: text, notify: page.resolve(refs.mentions),
                    tags: refs.tags }).then(attachments.checked("Could not save the change"));
            },
            remove: remove,
            token: function (token) {
                addChip(token.type === "tag" ? "tags" : "notifies", token.name);
            }
        }
    });
    var likes = quenlix.messages.likes(page, list);

    function open(item) {
        try {
            sessionStorage.setItem("quenlix.discussion." + item.addsTo, JSON.stringify({
                id: item.id, addsTo: item.addsTo, author: item.author, dn: item.dn, topic: item.topic, text: item.text,
                timestamp: item.timestamp, likes: item.likes, like: item.like, read: item.read
            }));
        }
        catch (e) { /* the discussion page reads it from the server then */ }
        location.href = page.discussionUrl(item.addsTo);
    }

    function remove(item) {
        return quenlix.widgets.popup.confirm("Delete discussion",
            "Delete this message and all replies to it? This cannot be undone.", "Delete").then(function (yes) {
            if (!yes) return;
            return connection.request({ mt: "Delete", id: item.id }).then(page.checked("Could not delete"))
                .then(function () { list.remove(item); }, function () {});
        });
    }

    // ---- the filter: chips of tags, authors and mentions, all required ----

    var filter = { tags: [], authors: [], notifies: [] };
    var prefixes = { tags: "#", authors: "from:", notifies: "@" };
    var activeView = null;

    function filterObject(f) {
        var object = { topics: [topic] };
        ["tags", "authors", "notifies"].forEach(function (key) { if (f[key].length) object[key] = f[key].slice(); });
        return object;
    }

    function sameFilter(a, b) {
        return ["tags", "authors", "notifies"].every(function (key) {
            return (a[key] || []).slice().sort().join("\n") === (b[key] || []).slice().sort().join("\n");
        });
    }

    function filterEmpty() {
        return !filter.tags.length && !filter.authors.length && !filter.notifies.length;
    }

    // "#tag", "@name", "from:name"; a plain word is a tag.
    function parseChip(text) {
        text = text.trim();
        if (!text) return null;
        if (/^from:/i.test(text)) return { key: "authors", name: text.slice(5).trim() };
        if (text[0] === "@") return { key: "notifies", name: text.slice(1) };
        return { key: "tags", name: text.replace(/^#/, "") };
    }

    function addChip(key, name) {
        if (!name || filter[key].indexOf(name) >= 0) return;
        if (key !== "tags") name = page.resolve([name])[0];
        filter[key].push(name);
        filterChanged();
    }

    function showChips() {
        var chips = $("chips");
        lib.clear(chips);
        ["tags", "authors", "notifies"].forEach(function (key) {
            filter[key].forEach(function (name) {
                var chip = el("span", "chip " + key, chips);
                el("span", null, chip, prefixes[key] + name);
                base.button(chip, { icon: "close", label: "Remove " + prefixes[key] + name, iconOnly: true,
                    className: "chip-remove", onClick: function () {
                        filter[key] = filter[key].filter(function (n) { return n !== name; });
                        filterChanged();
                        $("filter-input").focus();
                    } });
            });
        });
        $("save-view").hidden = filterEmpty() || Boolean(activeView && sameFilter(activeView.filter, filter));
        $("clear-filter").hidden = filterEmpty();
    }

    function filterChanged(view) {
        activeView = view || null;
        if (!view) {
            var match = null;
            views.forEach(function (v) { if (!match && sameFilter(v.filter, filter)) match = v; });
            activeView = match;
        }
        showChips();
        showViews();
        history.replaceState(null, "", location.pathname + location.search + hashOf());
        readList(true);
    }

    function hashOf() {
        if (activeView) return "#view=" + activeView.id;
        var parts = [];
        ["tags", "authors", "notifies"].forEach(function (key) {
            if (filter[key].length) parts.push(key + "=" + filter[key].map(encodeURIComponent).join(","));
        });
        return parts.length ? "#" + parts.join("&") : "";
    }

    function readHash() {
        var hash = new URLSearchParams(location.hash.slice(1));
        ["tags", "authors", "notifies"].forEach(function (key) {
            filter[key] = (hash.get(key) || "").split(",").filter(Boolean);
        });
        return Number(hash.get("view")) || 0;
    }

    $("filter").addEventListener("submit", function (event) {
        event.preventDefault();
        var input = $("filter-input");
        var chip = parseChip(input.value);
        input.value = "";
        if (chip && chip.name) addChip(chip.key, chip.name);
    });
    $("filter-input").addEventListener("keydown", function (event) {
        if (event.key !== "Backspace" || event.target.value) return;
        var keys = ["notifies", "authors", "tags"].filter(function (key) { return filter[key].length; });
        if (!keys.length) return;
        filter[keys[0]].pop();
        filterChanged();
    });
    $("clear-filter").addEventListener("click", function () {
        filter = { tags: [], authors: [], notifies: [] };
        filterChanged();
    });

    // ---- saved filters as views ----

    var views = new Map();  // id -> { id, filter, text, counter, node }
    var wantedView = readHash();

    function viewFilter(stored) {
        return {
            tags: (stored.tags || []).slice(),
            authors: (stored.authors || []).slice(),
            notifies: (stored.notifies || []).slice()
        };
    }

    function showViews() {
        var nav = $("views-list");
        lib.clear(nav);
        var all = el("li", null, nav);
        var allButton = el("button", "view" + (filterEmpty() ? " active" : ""), all);
        allButton.type = "button";
        el("span", "view-name", allButton, "All discussions");
        allButton.setAttribute("aria-current", filterEmpty() ? "true" : "false");
        allButton.addEventListener("click", function () {
            filter = { tags: [], authors: [], notifies: [] };
            filterChanged();
        });
        views.forEach(function (view) {
            var li = el("li", null, nav);
            var button = el("button", "view" + (view === activeView ? " active" : ""), li);
            button.type = "button";
            button.setAttribute("aria-current", view === activeView ? "true" : "false");
            el("span", "view-name", button, view.text);
            button.appendChild(view.counter.node);
            button.addEventListener("click", function () {
                filter = viewFilter(view.filter);
                filterChanged(view);
            });
            if (view === activeView) {
                var more = base.button(li, { icon: "more", label: "Actions of view " + view.text, iconOnly: true,
                    className: "quiet view-more" });
                more.setAttribute("aria-haspopup", "menu");
                more.addEventListener("click", function () {
                    quenlix.widgets.popup.menu(more, [
                        { label: "Rename", icon: "edit", action: function () { renameView(view); } },
                        { label: "Delete view", icon: "remove", action: function () { deleteView(view); } }
                    ]);
                });
            }
        });
    }

    function addView(id, stored, text) {
        var view = views.get(id) || {
            id: id,
            counter: base.counter(null, "view-count", function (n) { return n + " unread"; })
        };
        view.filter = stored;
        view.text = text || "View " + id;
        views.set(id, view);
        var src = "V" + id;
        if (!view.subscribed) {
            view.subscribed = true;
            connection.subscribe(src, function (update) {
                if (!views.has(id)) return;
                view.counter.set(view.counter.get() + (update.mt === "SetUnread" ? 1 : update.mt === "SetRead" ? -1 : 0));
            });
        }
        connection.request({ mt: "SetUnreadFilter", src: src, filter: stored }).then(function (result) {
            view.counter.set(result.count || 0);
        }, function () {});
        return view;
    }

    function readViews() {
        var found = [];
        return connection.request({ mt: "GetFilter", id: 0 }, function (row) {
            if (row.mt !== "AddFilter" || !row.filter || typeof row.filter !== "object") return;
            if ((row.filter.topics || []).indexOf(topic) < 0) return;
            found.push(row);
        }).then(function () {
            var ids = found.map(function (row) { return row.id; });
            views.forEach(function (view, id) { if (ids.indexOf(id) < 0) views.delete(id); });
            found.forEach(function (row) { addView(row.id, row.filter, row.text); });
            var wanted = views.get(wantedView);
            wantedView = 0;
            if (wanted) {
                filter = viewFilter(wanted.filter);
                filterChanged(wanted);
            }
            else {
                showViews();
            }
        }, function () {});
    }

    $("save-view").addEventListener("click", function () {
        quenlix.widgets.popup.prompt("Save view", "Name of the view", defaultName()).then(function (text) {
            if (!text) return;
            var stored = filterObject(filter);
            return connection.request({ mt: "AddFilter", filter: stored, text: text }).then(function (result) {
                if (!result.id) throw new Error("no id");
                activeView = addView(result.id, stored, text);
                showChips();
                showViews();
                history.replaceState(null, "", location.pathname + location.search + hashOf());
            });
        }).catch(page.failed("Could not save the view"));
    });

    function defaultName() {
        return ["tags", "authors", "notifies"].map(function (key) {
            return filter[key].map(function (name) { return prefixes[key] + name; }).join(" ");
        }).filter(Boolean).join(" ");
    }

    function renameView(view) {
        quenlix.widgets.popup.prompt("Rename view", "Name of the view", view.text).then(function (text) {
            if (!text) return;
            return connection.request({ mt: "UpdateFilter", id: view.id, filter: view.filter, text: text })
                .then(function () {
                    view.text = text;
                    showViews();
                });
        }).catch(page.failed("Could not rename the view"));
    }

    function deleteView(view) {
        quenlix.widgets.popup.confirm("Delete view", "Delete the view \u201c" + view.text + "\u201d? Its messages stay.",
            "Delete").then(function (yes) {
            if (!yes) return;
            return connection.request({ mt: "DelFilter", id: view.id }).then(function () {
                views.delete(view.id);
                filterChanged();
            });
        }).catch(page.failed("Could not delete the view"));
    }

    // ---- the list: read, paged and live ----

    var generation = 0;
    var more = quenlix.widgets.scroll.endless($("more"), loadMore);

    function row(own) {
        return function (message) {
            if (own === generation && message.mt === "Add" && message.msg) list.upsert(message.msg);
        };
    }

    // The first page under the current filter, which is also the live
    // filter. A new filter replaces the list; after every login the page is
    // read again into the list, so nothing of the time without a connection
    // is missed.
    function readList(replace) {
        var own = ++generation;
        if (replace) list.clear();
        if (connection.state() !== "ready") return Promise.resolve();
        $("list").setAttribute("aria-busy", "true");
        var count = 0;
        return connection.request({ mt: "SetFilter", src: "T", count: pageSize, addsTo: 0, read: true,
            filter: filterObject(filter) }, function (message) {
            count++;
            row(own)(message);
        }).then(function () {
            if (own !== generation) return;
            $("list").setAttribute("aria-busy", "false");
            $("empty").hidden = list.size() > 0;
            more.reset(count >= pageSize);
        }, function () {});
    }

    function loadMore() {
        // Without a connection the next login reads the list afresh and starts over.
        var last = list.last();
        if (!last || connection.state() !== "ready") return Promise.resolve(false);
        var own = generation;
        var count = 0;
        return connection.request({ mt: "GetMore", src: "T", count: pageSize, addsTo: 0, read: true,
            timestamp: last.rtimestamp, id: last.addsTo }, function (message) {
            count++;
            row(own)(message);
        }).then(function () { return own === generation && count >= pageSize; });
    }

    connection.subscribe("T", function (update) {
        var msg = update.msg;
        if (!msg) return;
        if (!msg.repliesTo) {
            list.upsert({
                id: msg.id, addsTo: msg.addsTo, author: msg.author, dn: msg.dn, topic: msg.topic, text: msg.text,
                timestamp: msg.timestamp || Date.now(), replies: 0, likes: 0, like: false,
                unread: msg.author === page.me ? 0 : 1
            });
            $("empty").hidden = true;
        }
        else {
            page.learn(msg.author, msg.dn);
            list.replied(msg);
        }
    });

    // Messages read elsewhere (the discussion page, another device) change
    // the unread counts of the entries: they are read again, once things calm down.
    var rereadTimer = null;
    page.on("read", function () {
        clearTimeout(rereadTimer);
        rereadTimer = setTimeout(function () { readList(false); }, 1000);
    });
    window.addEventListener("pageshow", function (event) {
        if (event.persisted) readList(false);
    });

    // ---- starting a discussion ----

    if (!page.readonly) {
        quenlix.widgets.edit.editor($("compose"), {
            label: "Start a discussion in " + topic,
            placeholder: "Start a discussion… (#tag, @mention)",
            send: "Post",
            draftKey: "quenlix.draft." + topic,
            people: page.people,
            files: { check: attachments.check },
            onSend: function (text, refs, files) {
                return connection.request({ mt: "Post", topic: topic, text: text, filterSrc: "T",
                    notify: page.resolve(refs.mentions), tags: refs.tags })
                    .then(attachments.checked("Could not post"), page.failed("Could not post"))
                    .then(function (result) {
                        var item = list.upsert({ id: result.id, addsTo: result.addsTo, repliesTo: 0, author: page.me,
                            dn: page.name(page.me), topic: topic, text: text, timestamp: Date.now(), replies: 0,
                            likes: 0, like: false, unread: 0 });
                        $("empty").hidden = true;
                        if (item && files.length) attachments.upload(item, files);
                    });
            }
        });
    }

    page.on("ready", function () {
        readViews();
        readList(false);
        connection.request({ mt: "SetFilter", src: "K", count: 1, addsTo: 0, liked: true,
            filter: { topics: [topic] } }).catch(function () {});
    });
    showChips();
    showViews();
    page.start();
})();
