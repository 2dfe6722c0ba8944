// The client's shared helpers: building elements (text only ever as text),
// events, URL and storage access, times for people, and the parsing of the
// #tags and @mentions a user writes into a message.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.corelib = (function () {
    // A new element; `text`, when given, becomes its text content (never markup).
    function el(tag, className, parent, text) {
        var node = document.createElement(tag);
        if (className) node.className = className;
        if (text !== undefined && text !== null) node.textContent = String(text);
        if (parent) parent.appendChild(node);
        return node;
    }

    function clear(node) {
        while (node.firstChild) node.removeChild(node.firstChild);
    }

    function param(name) {
        return new URLSearchParams(location.search).get(name);
    }

    // A tiny event source: on(type, fn) returns a function that removes fn.
    function emitter() {
        var handlers = {};
        return {
            on: function (type, fn) {
                (handlers[type] = handlers[type] || []).push(fn);
                return function () {
                    handlers[type] = handlers[type].filter(function (h) { return h !== fn; });
                };
            },
            emit: function (type, value) {
                (handlers[type] || []).slice().forEach(function (fn) { fn(value); });
            }
        };
    }

    // The app's web path: the page's path without the build folder and file
    // ("/messages/131930/quenlix-topic.htm" gives "/messages").
    function webPath(pathname) {
        var parts = (pathname || location.pathname).split("/");
        parts.pop();
        if (/^\d+$/.test(parts[parts.length - 1] || "")) parts.pop();
        return parts.join("/");
    }

    // A file size as people read it: "512 bytes", "3.4 MB", "12 KB" (units of 1024).
    function formatSize(bytes) {
        bytes = Math.max(0, Number(bytes) || 0);
        if (bytes < 1024) return bytes === 1 ? "1 byte" : bytes + " bytes";
        var units = ["KB", "MB", "GB", "TB"];
        var value = bytes / 1024;
        var unit = 0;
        while (value >= 1024 && unit < units.length - 1) {
            value /= 1024;
            unit++;
        }
        // 9.96 KB rounds to "10 KB", not "10.0 KB".
        var shown = value < 9.95 ? Math.round(value * 10) / 10 : Math.round(value);
        if (shown >= 1024 && unit < units.length - 1) return "1 " + units[unit + 1];
        return shown + " " + units[unit];
    }

    // Local storage that never throws (private modes, full quota).
    var store = {
        get: function (key) {
            try {
                var text = localStorage.getItem(key);
                return text === null ? null : JSON.parse(text);
            }
            catch (e) {
                return null;
            }
        },
        set: function (key, value) {
            try {
                if (value === null || value === undefined) localStorage.removeItem(key);
                else localStorage.setItem(key, JSON.stringify(value));
            }
            catch (e) { /* nothing kept */ }
        }
    };

    var full = new Intl.DateTimeFormat(undefined, { dateStyle: "full", timeStyle: "short" });
    var day = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
    var dayYear = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "short", day: "numeric" });

    // "just now", "5 min ago", "3 h ago", "yesterday", "Mar 3".
    function relativeTime(ms, now) {
        now = now || Date.now();
        var seconds = Math.max(0, Math.round((now - ms) / 1000));
        if (seconds < 45) return "just now";
        var minutes = Math.round(seconds / 60);
        if (minutes < 60) return minutes + " min ago";
        var hours = Math.round(minutes / 60);
        if (hours < 24) return hours + " h ago";
        if (hours < 48) return "yesterday";
        var date = new Date(ms);
        return (date.getFullYear() === new Date(now).getFullYear() ? day : dayYear).format(date);
    }

    // A <time> showing the relative time, with the full time on hover; kept
    // current by refreshTimes.
    function time(ms, parent, className) {
        var node = el("time", className, parent);
        setTime(node, ms);
        return node;
    }

    function setTime(node, ms) {
        node.dataset.ms = String(ms);
        node.dateTime = new Date(ms).toISOString();
        node.title = full.format(new Date(ms));
        node.textContent = relativeTime(ms);
    }

    function refreshTimes(root) {
        var now = Date.now();
        (root || document).querySelectorAll("time[data-ms]").forEach(function (node) {
            var text = relativeTime(Number(node.dataset.ms), now);
            if (node.textContent !== text) node.textContent = text;
        });
    }
    setInterval(function () { if (!document.hidden) refreshTimes(); }, 30000);
    document.addEventListener("visibilitychange", function () { if (!document.hidden) refreshTimes(); });

    // The pieces of a message text: plain text, links, #tags and @mentions.
    // A tag or mention starts the text or follows a space or punctuation.
    var tokenPattern = /(https?:\/\/[^\s<>"]+[^\s<>".,;:!?)\]'])|(^|[\s(,;:!?])([#@])([\p{L}\p{N}_.+-]*[\p{L}\p{N}_])/gu;

    function tokens(text) {
        var out = [];
        var last = 0;
        text = String(text || "");
        text.replace(tokenPattern, function (match, url, lead, sign, name, offset) {
            var start = url ? offset : offset + lead.length;
            if (start > last) out.push({ type: "text", text: text.slice(last, start) });
            if (url) out.push({ type: "link", text: url });
            else out.push({ type: sign === "#" ? "tag" : "mention", text: sign + name, name: name });
            last = offset + match.length;
            return match;
        });
        if (last < text.length) out.push({ type: "text", text: text.slice(last) });
        return out;
    }

    // The distinct tags and mentions of a text, in the order written.
    function references(text) {
        var result = { tags: [], mentions: [] };
        tokens(text).forEach(function (token) {
            var list = token.type === "tag" ? result.tags : token.type === "mention" ? result.mentions : null;
            if (list && list.indexOf(token.name) < 0) list.push(token.name);
        });
        return result;
    }

    // Writes `text` into `parent` as text nodes, links (http and https only)
    // and marked tags and mentions; `onToken(token)` hears clicks on the last two.
    function renderText(parent, text, onToken) {
        clear(parent);
        tokens(text).forEach(function (token) {
            if (token.type === "text") {
                parent.appendChild(document.createTextNode(token.text));
                return;
            }
            if (token.type === "link") {
                var link = el("a", "link", parent, token.text);
                link.href = token.text;
                link.target = "_blank";
                link.rel = "noopener noreferrer";
                return;
            }
            var button = el("button", "token " + token.type, parent, token.text);
            button.type = "button";
            if (onToken) button.addEventListener("click", function (event) {
                event.stopPropagation();
                onToken(token);
            });
        });
    }

    return {
        el: el,
        clear: clear,
        param: param,
        emitter: emitter,
        webPath: webPath,
        formatSize: formatSize,
        store: store,
        relativeTime: relativeTime,
        time: time,
        setTime: setTime,
        refreshTimes: refreshTimes,
        tokens: tokens,
        references: references,
        renderText: renderText
    };
})();
