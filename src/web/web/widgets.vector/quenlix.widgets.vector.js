// The client's icons, drawn as inline SVG in the current text colour, so that
// they follow the colour scheme and need no image requests.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.widgets = quenlix.widgets || {};
quenlix.widgets.vector = (function () {
    var paths = {
        like: "M12 20.5l-1.2-1.1C6 15.1 3 12.4 3 9a4.5 4.5 0 0 1 8-2.8L12 7.3l1-1.1A4.5 4.5 0 0 1 21 9c0 3.4-3 6.1-7.8 10.4z",
        reply: "M10 8V4l-7 7 7 7v-4.1c5 0 8.5 1.6 11 5.1-1-5-4-10-11-11z",
        edit: "M4 17.2V20h2.8l8.3-8.3-2.8-2.8zm15.7-9.4a1 1 0 0 0 0-1.4l-2.1-2.1a1 1 0 0 0-1.4 0l-1.7 1.7 2.8 2.8z",
        remove: "M7 21a2 2 0 0 1-2-2V7h14v12a2 2 0 0 1-2 2zM9 4h6l1 1h4v2H4V5h4z",
        send: "M3 20.5V14l9-2-9-2V3.5L22 12z",
        more: "M12 8a2 2 0 1 0 0-4 2 2 0 0 0 0 4zm0 6a2 2 0 1 0 0-4 2 2 0 0 0 0 4zm0 6a2 2 0 1 0 0-4 2 2 0 0 0 0 4z",
        close: "M6.4 5L12 10.6 17.6 5 19 6.4 13.4 12l5.6 5.6-1.4 1.4-5.6-5.6L6.4 19 5 17.6 10.6 12 5 6.4z",
        back: "M20 11H7.8l5.6-5.6L12 4l-8 8 8 8 1.4-1.4L7.8 13H20z",
        bell: "M12 22a2 2 0 0 0 2-2h-4a2 2 0 0 0 2 2zm6-6v-5c0-3.1-1.6-5.6-4.5-6.3V4a1.5 1.5 0 0 0-3 0v.7C7.6 5.4 6 7.9 6 11v5l-2 2v1h16v-1z",
        filter: "M3 5h18l-7 8v6l-4 2v-8z",
        save: "M17 3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2V7zm-5 16a3 3 0 1 1 0-6 3 3 0 0 1 0 6zm3-10H5V5h10z",
        download: "M5 20h14v-2H5zM19 9h-4V3H9v6H5l7 7z",
        attach: "M16.5 6v11.5a4 4 0 0 1-8 0V5a2.5 2.5 0 0 1 5 0v10.5a1 1 0 0 1-2 0V6H10v9.5a2.5 2.5 0 0 0 5 0V5a4 4 0 0 0-8 0v12.5a5.5 5.5 0 0 0 11 0V6z",
        file: "M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8zm-1 7V3.5L18.5 9z",
        replies: "M4 4h16a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1H7l-4 4V5a1 1 0 0 1 1-1z"
    };
    var ns = "http://www.w3.org/2000/svg";

    function icon(name, parent) {
        var svg = document.createElementNS(ns, "svg");
        svg.setAttribute("viewBox", "0 0 24 24");
        svg.setAttribute("class", "icon icon-" + name);
        svg.setAttribute("aria-hidden", "true");
        svg.setAttribute("focusable", "false");
        var path = document.createElementNS(ns, "path");
        path.setAttribute("d", paths[name]);
        svg.appendChild(path);
        if (parent) parent.appendChild(svg);
        return svg;
    }

    return { icon: icon };
})();
