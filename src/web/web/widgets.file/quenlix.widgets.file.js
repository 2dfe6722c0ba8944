// Files between the user and the server: a text saved as a download, and a
// file sent as the body of a POST with its progress.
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

    // A button that opens the file chooser; its input stays in the page (out
    // of sight and out of the tab order: the button is what is reached), so
    // that each choice reaches `onFiles(files)` as an array.
    function picker(parent, options) {
        var wrap = quenlix.corelib.el("span", "file-picker", parent);
        var input = quenlix.corelib.el("input", "visually-hidden", wrap);
        input.type = "file";
        input.multiple = true;
        input.tabIndex = -1;
        input.setAttribute("aria-hidden", "true");
        var button = quenlix.widgets.base.button(wrap, { icon: "attach", label: options.label, iconOnly: true,
            title: options.label, className: "quiet attach", onClick: function () { input.click(); } });
        input.addEventListener("change", function () {
            var files = Array.from(input.files || []);
            input.value = "";
            if (files.length) options.onFiles(files);
        });
        wrap.open = function () { input.click(); };
        wrap.button = button;
        return wrap;
    }

    // Files dragged from the desktop onto `node` go to `onFiles(files)`;
    // the node is marked while they hover over it.
    function dropTarget(node, onFiles) {
        var depth = 0;
        function carriesFiles(event) {
            return event.dataTransfer && Array.prototype.indexOf.call(event.dataTransfer.types, "Files") >= 0;
        }
        node.addEventListener("dragenter", function (event) {
            if (!carriesFiles(event)) return;
            event.preventDefault();
            depth++;
            node.classList.add("drop-target");
        });
        node.addEventListener("dragover", function (event) {
            if (!carriesFiles(event)) return;
            event.preventDefault();
            event.dataTransfer.dropEffect = "copy";
        });
        node.addEventListener("dragleave", function () {
            depth = Math.max(0, depth - 1);
            if (!depth) node.classList.remove("drop-target");
        });
        node.addEventListener("drop", function (event) {
            if (!carriesFiles(event)) return;
            event.preventDefault();
            event.stopPropagation();
            depth = 0;
            node.classList.remove("drop-target");
            var files = Array.from(event.dataTransfer.files || []);
            if (files.length) onFiles(files);
        });
    }

    // Sends `file` to `url`; `onProgress(sent, total)` hears the bytes as
    // they leave. XMLHttpRequest, as only it reports the progress of a body.
    // `done` resolves when the server took the file and rejects with an
    // Error carrying `status` (0: no answer, the connection was lost) or
    // `aborted` after abort().
    function upload(url, file, onProgress) {
        var xhr = new XMLHttpRequest();
        var done = new Promise(function (resolve, reject) {
            function fail(status, aborted) {
                var error = new Error(aborted ? "cancelled" : "upload failed (" + status + ")");
                error.status = status;
                error.aborted = Boolean(aborted);
                reject(error);
            }
            xhr.upload.onprogress = function (event) {
                if (onProgress) onProgress(event.loaded, event.lengthComputable ? event.total : file.size);
            };
            xhr.onload = function () {
                if (xhr.status >= 200 && xhr.status < 300) resolve();
                else fail(xhr.status);
            };
            xhr.onerror = function () { fail(0); };
            xhr.ontimeout = function () { fail(0); };
            xhr.onabort = function () { fail(0, true); };
            xhr.open("POST", url);
            xhr.setRequestHeader("Content-Type", "application/octet-stream");
            xhr.send(file);
        });
        return { done: done, abort: function () { xhr.abort(); } };
    }

    return { save: save, safeName: safeName, picker: picker, dropTarget: dropTarget, upload: upload };
})();
