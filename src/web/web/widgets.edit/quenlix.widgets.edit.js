// The message editor: a text box that grows with its text, sends with Enter
// (Shift+Enter for a new line), suggests people while an @mention is typed,
// shows the #tags and @mentions it found, and keeps an unsent draft.
//
//   var editor = quenlix.widgets.edit.editor(parent, {
//       label: "New discussion", send: "Post", draftKey: "...",
//       people: function () { return [{ sip, dn }] },
//       onSend: function (text, references, files) { return promise },   // rejected: text and files stay
//       onCancel: function () {},                                         // shows a cancel button
//       files: { check: function (file) { return null or why it is refused } }  // offers files to attach
//   });
// With `files`, files are picked with a button or dropped onto the editor
// and listed until sent; a message of files alone says their names.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.widgets = quenlix.widgets || {};
quenlix.widgets.edit = (function () {
    var el = quenlix.corelib.el;
    var counter = 0;

    function editor(parent, options) {
        var id = "editor-" + ++counter;
        var root = el("form", "editor", parent);
        var label = el("label", "visually-hidden", root, options.label);
        label.htmlFor = id;
        var box = el("textarea", "editor-text", root);
        box.id = id;
        box.rows = 1;
        box.placeholder = options.placeholder || options.label;
        box.maxLength = 50000;
        var suggestions = el("ul", "editor-suggestions", root);
        suggestions.id = id + "-people";
        suggestions.setAttribute("role", "listbox");
        suggestions.hidden = true;
        box.setAttribute("aria-controls", suggestions.id);
        box.setAttribute("aria-autocomplete", "list");
        var footer = el("div", "editor-footer", root);
        var found = el("div", "editor-references", footer);
        found.setAttribute("aria-live", "polite");
        var hints = el("span", "editor-hints", footer);
        hints.setAttribute("aria-hidden", "true");
        el("span", "hint hint-tag", hints, "tag");
        el("span", "hint hint-mention", hints, "mention");
        el("span", "hint hint-send", hints, "send");
        if (options.onCancel) {
            quenlix.widgets.base.button(footer, { label: "Cancel", className: "quiet", onClick: options.onCancel });
        }
        var files = [];
        var fileList = null;
        if (options.files) {
            fileList = el("ul", "file-list", null);
            fileList.setAttribute("aria-label", "Files to send");
            root.insertBefore(fileList, footer);
            var picker = quenlix.widgets.file.picker(footer, {
                label: "Attach files",
                onFiles: addFiles
            });
            footer.insertBefore(picker, footer.firstChild);
            quenlix.widgets.file.dropTarget(root, addFiles);
        }
        var send = quenlix.widgets.base.button(footer, { label: options.send, icon: "send", className: "primary" });
        send.type = "submit";
        var picks = [];
        var chosen = -1;
        var busy = false;

        function addFiles(added) {
            added.forEach(function (file) {
                var refused = options.files.check(file);
                if (refused) return quenlix.widgets.base.notice(refused);
                files.push(file);
            });
            showFiles();
        }

        function showFiles() {
            if (!fileList) return;
            quenlix.corelib.clear(fileList);
            files.forEach(function (file) {
                var li = el("li", "chip file", fileList);
                quenlix.widgets.vector.icon("file", li);
                el("span", "file-name", li, file.name);
                el("span", "file-size", li, quenlix.corelib.formatSize(file.size));
                quenlix.widgets.base.button(li, { icon: "close", label: "Remove " + file.name, iconOnly: true,
                    className: "quiet", onClick: function () {
                        files = files.filter(function (other) { return other !== file; });
                        showFiles();
                        showReferences();
                        box.focus();
                    } });
            });
            fileList.hidden = !files.length;
            showReferences();
        }

        function grow() {
            box.style.height = "auto";
            box.style.height = Math.min(box.scrollHeight + 2, 320) + "px";
        }

        function showReferences() {
            var refs = quenlix.corelib.references(box.value);
            quenlix.corelib.clear(found);
            refs.tags.forEach(function (tag) { el("span", "chip tag", found, "#" + tag); });
            refs.mentions.forEach(function (name) { el("span", "chip mention", found, "@" + name); });
            send.disabled = busy || (!box.value.trim() && !files.length);
        }

        function saveDraft() {
            if (options.draftKey) quenlix.corelib.store.set(options.draftKey, box.value || null);
        }

        // The @name being typed at the cursor, if any.
        function mentionAtCursor() {
            var before = box.value.slice(0, box.selectionStart);
            var match = /(^|[\s(,;:!?])@([\p{L}\p{N}_.+-]*)$/u.exec(before);
            return match ? { start: before.length - match[2].length - 1, prefix: match[2].toLowerCase() } : null;
        }

        function closeSuggestions() {
            suggestions.hidden = true;
            box.setAttribute("aria-expanded", "false");
            box.removeAttribute("aria-activedescendant");
            picks = [];
            chosen = -1;
        }

        function highlight(index) {
            chosen = index;
            Array.prototype.forEach.call(suggestions.children, function (item, i) {
                item.setAttribute("aria-selected", i === index ? "true" : "false");
            });
            if (index >= 0) box.setAttribute("aria-activedescendant", suggestions.children[index].id);
        }

        function suggest() {
            var mention = mentionAtCursor();
            var people = mention && options.people ? options.people() : [];
            picks = people.filter(function (person) {
                return person.sip.toLowerCase().indexOf(mention.prefix) === 0 ||
                    String(person.dn || "").toLowerCase().indexOf(mention.prefix) === 0;
            }).slice(0, 6);
            if (!picks.length) return closeSuggestions();
            quenlix.corelib.clear(suggestions);
            picks.forEach(function (person, i) {
                var item = el("li", "editor-suggestion", suggestions);
                item.id = id + "-person-" + i;
                item.setAttribute("role", "option");
                quenlix.portrait.create(person.sip, person.dn, item);
                el("span", "name", item, person.dn || person.sip);
                el("span", "sip", item, "@" + person.sip);
                item.addEventListener("pointerdown", function (event) {
                    event.preventDefault();
                    pick(i);
                });
            });
            suggestions.hidden = false;
            box.setAttribute("aria-expanded", "true");
            highlight(0);
        }

        function pick(index) {
            var mention = mentionAtCursor();
            var person = picks[index];
            if (!mention || !person) return closeSuggestions();
            var rest = box.value.slice(box.selectionStart);
            var insert = "@" + person.sip + " ";
            box.value = box.value.slice(0, mention.start) + insert + rest.replace(/^\S*\s?/, "");
            var cursor = mention.start + insert.length;
            box.setSelectionRange(cursor, cursor);
            closeSuggestions();
            changed();
        }

        function changed() {
            grow();
            showReferences();
            saveDraft();
        }

        box.addEventListener("input", function () {
            changed();
            suggest();
        });
        box.addEventListener("blur", closeSuggestions);
        box.addEventListener("keydown", function (event) {
            if (picks.length) {
                if (event.key === "ArrowDown" || event.key === "ArrowUp") {
                    event.preventDefault();
                    highlight((chosen + (event.key === "ArrowDown" ? 1 : picks.length - 1)) % picks.length);
                    return;
                }
                if (event.key === "Enter" || event.key === "Tab") {
                    event.preventDefault();
                    pick(chosen);
                    return;
                }
                if (event.key === "Escape") {
                    event.preventDefault();
                    closeSuggestions();
                    return;
                }
            }
            if (event.key === "Escape" && options.onCancel) {
                event.preventDefault();
                options.onCancel();
            }
            if (event.key === "Enter" && !event.shiftKey && !event.isComposing) {
                event.preventDefault();
                submit();
            }
        });
        root.addEventListener("submit", function (event) {
            event.preventDefault();
            submit();
        });

        function submit() {
            var text = box.value.trim() || files.map(function (file) { return file.name; }).join(", ");
            if (!text || busy) return;
            busy = true;
            send.disabled = true;
            root.classList.add("busy");
            Promise.resolve(options.onSend(text, quenlix.corelib.references(text), files.slice())).then(function () {
                box.value = "";
                files = [];
                showFiles();
            }, function () {
                // The text stays for another try; the caller told the user why.
            }).then(function () {
                busy = false;
                root.classList.remove("busy");
                changed();
            });
        }

        var draft = options.draftKey ? quenlix.corelib.store.get(options.draftKey) : null;
        box.value = options.text || (typeof draft === "string" ? draft : "");
        changed();
        showFiles();

        return {
            node: root,
            focus: function () {
                box.focus();
                box.setSelectionRange(box.value.length, box.value.length);
            },
            setText: function (text) {
                box.value = text;
                changed();
            },
            text: function () { return box.value; }
        };
    }

    return { editor: editor };
})();
