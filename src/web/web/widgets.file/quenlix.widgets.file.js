// Files the client hands to the user: a text saved as a download.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.widgets = quenlix.widgets || {};
quenlix.widgets.file = (function () {
    // A name that every file system takes.
    function safeName(name) {
        return String(name).replace(/[\\/:*?"<>|\u0000-\u001f]+/g, "-").slice(0, 100) || "download";
    }

    function save(name, text, type) {
        var blob = new Blob([text], { type: (type || "text/plain") + ";charset=utf-8" });
        var link = document.createElement("a");
        link.href = URL.createObjectURL(blob);
        link.download = safeName(name);
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(function () { URL.revokeObjectURL(link.href); }, 10000);
    }

    return { save: save, safeName: safeName };
})();
