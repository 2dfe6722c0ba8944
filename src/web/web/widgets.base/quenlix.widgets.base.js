// Basic controls: buttons with an icon and an accessible name, counters that
// keep their width, the connection banner and short notices.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.widgets = quenlix.widgets || {};
quenlix.widgets.base = (function () {
    var el = quenlix.corelib.el;

    // A button; `icon` is a vector icon name; `label` is its visible text, or
    // only its accessible name when `iconOnly` is set.
    function button(parent, options) {
        var node = el("button", "button " + (options.className || ""), parent);
        node.type = "button";
        if (options.icon) quenlix.widgets.vector.icon(options.icon, node);
        if (options.label !== undefined) {
            var text = el("span", options.iconOnly ? "visually-hidden" : "label", node, options.label);
            node.labelNode = text;
        }
        if (options.title) node.title = options.title;
        if (options.onClick) node.addEventListener("click", options.onClick);
        return node;
    }

    // A number shown only when above zero; its box keeps a minimum width so
    // that a count going from 9 to 10 moves nothing else.
    function counter(parent, className, describe) {
        var node = el("span", "counter " + (className || ""), parent);
        var value = 0;
        function set(n) {
            value = Math.max(0, n | 0);
            node.textContent = value > 999 ? "999+" : value ? String(value) : "";
            node.classList.toggle("empty", !value);
            if (describe) node.setAttribute("aria-label", describe(value));
        }
        set(0);
        return { node: node, set: set, get: function () { return value; } };
    }

    // The connection's state above the page: nothing while connected, else
    // what is going on and, while waiting to reconnect, a way to try at once.
    function banner(parent, connection) {
        var node = el("div", "banner", parent);
        node.setAttribute("role", "status");
        node.hidden = true;
        var text = el("span", "banner-text", node);
        var retry = button(node, { label: "Reconnect now", className: "banner-action", onClick: connection.retryNow });
        var tick = null;
        function show(info) {
            clearInterval(tick);
            node.hidden = info.state === "ready";
            node.classList.toggle("failed", info.state === "failed");
            retry.hidden = info.state !== "lost";
            if (info.state === "connecting") text.textContent = "Connecting…";
            if (info.state === "failed") text.textContent = "Cannot log in: " + (info.detail && info.detail.message || "refused");
            if (info.state === "lost") {
                var update = function () {
                    var seconds = Math.max(0, Math.ceil((info.retryAt - Date.now()) / 1000));
                    text.textContent = "Connection lost. Reconnecting in " + seconds + " s…";
                };
                update();
                tick = setInterval(update, 1000);
            }
        }
        connection.on("state", show);
        return node;
    }

    // A short notice at the bottom of the window, read out by screen readers.
    var notices = null;
    function notice(message) {
        if (!notices) {
            notices = el("div", "notices", document.body);
            notices.setAttribute("role", "alert");
        }
        var item = el("div", "notice", notices, message);
        setTimeout(function () { item.remove(); }, 6000);
    }

    return { button: button, counter: counter, banner: banner, notice: notice };
})();
