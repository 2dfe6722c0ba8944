// Menus and dialogs that work with the keyboard: arrows move through a menu,
// Escape closes, and the focus goes back to where it came from.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.widgets = quenlix.widgets || {};
quenlix.widgets.popup = (function () {
    var el = quenlix.corelib.el;
    var openMenu = null;

    function closeMenu() {
        if (!openMenu) return;
        var menu = openMenu;
        openMenu = null;
        menu.node.remove();
        menu.anchor.setAttribute("aria-expanded", "false");
        document.removeEventListener("pointerdown", menu.outside, true);
        if (menu.returnFocus) menu.anchor.focus();
    }

    // A menu below `anchor` (a button) with items { label, icon, action }.
    function menu(anchor, items) {
        var reopen = openMenu && openMenu.anchor === anchor;
        closeMenu();
        if (reopen) return;
        var node = el("div", "menu", document.body);
        node.setAttribute("role", "menu");
        var buttons = items.map(function (item) {
            var button = el("button", "menu-item", node);
            button.type = "button";
            button.setAttribute("role", "menuitem");
            if (item.icon) quenlix.widgets.vector.icon(item.icon, button);
            el("span", null, button, item.label);
            button.addEventListener("click", function () {
                closeMenu();
                item.action();
            });
            return button;
        });
        var box = anchor.getBoundingClientRect();
        node.style.top = Math.round(box.bottom + window.scrollY + 4) + "px";
        node.style.left = Math.round(Math.max(8, Math.min(box.right - node.offsetWidth,
            document.documentElement.clientWidth - node.offsetWidth - 8)) + window.scrollX) + "px";
        openMenu = {
            node: node,
            anchor: anchor,
            returnFocus: true,
            outside: function (event) {
                if (node.contains(event.target) || anchor.contains(event.target)) return;
                openMenu.returnFocus = false;
                closeMenu();
            }
        };
        document.addEventListener("pointerdown", openMenu.outside, true);
        anchor.setAttribute("aria-expanded", "true");
        node.addEventListener("keydown", function (event) {
            var index = buttons.indexOf(document.activeElement);
            if (event.key === "ArrowDown" || event.key === "ArrowUp") {
                event.preventDefault();
                var step = event.key === "ArrowDown" ? 1 : -1;
                buttons[(index + step + buttons.length) % buttons.length].focus();
            }
            else if (event.key === "Escape" || event.key === "Tab") {
                event.preventDefault();
                closeMenu();
            }
        });
        buttons[0].focus();
    }

    // A modal dialog; `build(body)` fills it; resolves with the value of the
    // button used (null for cancel and Escape). Buttons: [{ label, value, primary }].
    function dialog(title, build, buttons) {
        return new Promise(function (resolve) {
            var back = document.activeElement;
            var node = el("dialog", "dialog", document.body);
            node.setAttribute("aria-labelledby", "dialog-title");
            var form = el("form", null, node);
            form.method = "dialog";
            el("h2", "dialog-title", form, title).id = "dialog-title";
            var body = el("div", "dialog-body", form);
            var result = null;
            var read = build(body) || function (value) { return value; };
            var row = el("div", "dialog-buttons", form);
            buttons.forEach(function (choice) {
                var button = el("button", "button" + (choice.primary ? " primary" : ""), row, choice.label);
                button.type = choice.primary ? "submit" : "button";
                button.addEventListener("click", function (event) {
                    if (choice.primary) return;
                    event.preventDefault();
                    node.close();
                });
            });
            form.addEventListener("submit", function (event) {
                event.preventDefault();
                var primary = buttons.filter(function (b) { return b.primary; })[0];
                result = read(primary ? primary.value : null);
                node.close();
            });
            node.addEventListener("close", function () {
                node.remove();
                if (back && back.focus) back.focus();
                resolve(result);
            });
            node.showModal();
        });
    }

    function confirm(title, text, okLabel) {
        return dialog(title, function (body) {
            el("p", null, body, text);
        }, [{ label: "Cancel" }, { label: okLabel || "OK", value: true, primary: true }]).then(Boolean);
    }

    // Resolves with the text entered, or null.
    function prompt(title, label, value) {
        return dialog(title, function (body) {
            var id = "dialog-input";
            el("label", null, body, label).htmlFor = id;
            var input = el("input", "input", body);
            input.id = id;
            input.value = value || "";
            input.required = true;
            input.maxLength = 100;
            setTimeout(function () { input.select(); }, 0);
            return function () { return input.value.trim() || null; };
        }, [{ label: "Cancel" }, { label: "Save", value: true, primary: true }]);
    }

    // A list to read, e.g. who liked a message; `fill(list)` adds its items.
    function list(title, fill) {
        return dialog(title, function (body) {
            fill(el("ul", "dialog-list", body));
        }, [{ label: "Close", primary: true }]);
    }

    return { menu: menu, closeMenu: closeMenu, dialog: dialog, confirm: confirm, prompt: prompt, list: list };
})();
