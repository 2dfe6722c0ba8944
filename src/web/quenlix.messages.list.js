// Messages: shows the messages of the page's topic or discussion.
var quenlix = quenlix || {};
quenlix.messages = quenlix.messages || {};

quenlix.messages.list = function (parent) {
    var list = quenlix.corelib.element("div", "messages", parent);

    function add(message) {
        var item = quenlix.corelib.element("div", "message", list);
        quenlix.corelib.element("span", "author", item).textContent = message.author || "";
        quenlix.corelib.element("div", "text", item).textContent = message.text || "";
    }

    return { add: add };
};

window.addEventListener("load", function () {
    quenlix.messages.list(document.body);
});
