// A person's portrait where no picture exists: the initials of the display
// name on a colour that the SIP name always gives the same (from its SHA-256),
// so that a face is recognised at a glance in a long list.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.portrait = (function () {
    var cache = {};

    function initials(name) {
        var words = String(name || "?").trim().split(/[\s._@-]+/).filter(Boolean);
        var first = Array.from(words[0] || "?")[0];
        var last = words.length > 1 ? Array.from(words[words.length - 1])[0] : "";
        return (first + last).toUpperCase();
    }

    function hue(sip) {
        if (!(sip in cache)) cache[sip] = quenlix.shared.crypto.sha256(String(sip)).slice(0, 2);
        var bytes = cache[sip];
        return ((bytes[0] << 8) | bytes[1]) % 360;
    }

    // A new portrait element of `sip` showing the initials of `dn` (or of the SIP name).
    function create(sip, dn, parent) {
        var node = quenlix.corelib.el("span", "portrait", parent, initials(dn || sip));
        node.setAttribute("aria-hidden", "true");
        node.style.setProperty("--portrait-hue", String(hue(sip)));
        return node;
    }

    return { create: create, initials: initials };
})();
