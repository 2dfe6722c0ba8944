// Scrolling: loading more when the end of a list comes into view, noticing
// which items a person has really seen, and changing a list above the reader
// without moving what the reader looks at.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.widgets = quenlix.widgets || {};
quenlix.widgets.scroll = (function () {
    // Calls `load()` (a promise of whether more may follow) whenever
    // `sentinel` comes near the viewport, one load at a time, until a load
    // says there is no more. reset(more) starts over after the list was read
    // afresh, `more` telling whether that read left anything to load.
    function endless(sentinel, load) {
        var margin = 400;
        var busy = false;
        var done = false;
        // Measured, not remembered: rows that came since the last look moved it.
        function near() {
            return sentinel.getBoundingClientRect().top < window.innerHeight + margin;
        }
        function run() {
            if (busy || done || !near()) return;
            busy = true;
            load().then(function (more) {
                busy = false;
                done = !more;
                sentinel.classList.toggle("done", done);
                // Still in view after the rows came (a tall window): load on.
                requestAnimationFrame(run);
            }, function () {
                busy = false;
            });
        }
        new IntersectionObserver(run, { rootMargin: "0px 0px " + margin + "px 0px" }).observe(sentinel);
        return {
            reset: function (more) {
                done = !more;
                sentinel.classList.toggle("done", done);
                run();
            }
        };
    }

    // Calls `seen(key)` once for an observed element that has been at least
    // half visible for `dwell` ms while the page was shown.
    function seen(callback, dwell) {
        dwell = dwell || 800;
        var timers = new Map();
        var keys = new Map();
        var observer = new IntersectionObserver(function (entries) {
            entries.forEach(function (entry) {
                var node = entry.target;
                if (entry.isIntersecting && !document.hidden) {
                    if (!timers.has(node)) timers.set(node, setTimeout(function () { fire(node); }, dwell));
                }
                else {
                    clearTimeout(timers.get(node));
                    timers.delete(node);
                }
            });
        }, { threshold: 0.5 });
        function fire(node) {
            timers.delete(node);
            if (document.hidden || !keys.has(node)) return;
            var key = keys.get(node);
            unobserve(node);
            callback(key);
        }
        function unobserve(node) {
            clearTimeout(timers.get(node));
            timers.delete(node);
            keys.delete(node);
            observer.unobserve(node);
        }
        // Elements already in view when the page comes back are seen now.
        document.addEventListener("visibilitychange", function () {
            if (document.hidden) return;
            keys.forEach(function (key, node) {
                observer.unobserve(node);
                observer.observe(node);
            });
        });
        return {
            observe: function (node, key) {
                keys.set(node, key);
                observer.observe(node);
            },
            unobserve: unobserve
        };
    }

    // Runs `change()` (which adds or moves elements of `container`) so that
    // the first element in view stays where it is on the screen.
    function keepInView(container, change) {
        // At the top of the page new entries above are meant to be seen.
        if (window.scrollY <= 0) return change();
        var anchor = null;
        var before = 0;
        var children = container.children;
        for (var i = 0; i < children.length; i++) {
            var top = children[i].getBoundingClientRect().top;
            if (top >= 0) {
                anchor = children[i];
                before = top;
                break;
            }
        }
        change();
        if (anchor && anchor.isConnected) {
            var shift = anchor.getBoundingClientRect().top - before;
            if (shift) window.scrollBy(0, shift);
        }
    }

    return { endless: endless, seen: seen, keepInView: keepInView };
})();
