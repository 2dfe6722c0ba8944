// Core helpers shared by the client's scripts.
var quenlix = quenlix || {};
quenlix.corelib = quenlix.corelib || {};

// A new element of `tag` with the class `className`, appended to `parent`.
quenlix.corelib.element = function (tag, className, parent) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (parent) parent.appendChild(e);
    return e;
};
