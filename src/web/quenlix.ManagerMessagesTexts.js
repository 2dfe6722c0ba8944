// Texts of the manager's view of a messages instance, by language.
"use strict";
var quenlix = window.quenlix = window.quenlix || {};

quenlix.ManagerMessagesTexts = {
    en: {
        title: "Messages",
        instance: "Instance",
        domain: "Domain",
        webPath: "Web path",
        build: "Build",
        database: "Database",
        checking: "checking…",
        working: "working",
        unreachable: "not reachable",
        refused: "login refused",
        check: "Check again"
    },
    de: {
        title: "Nachrichten",
        instance: "Instanz",
        domain: "Domäne",
        webPath: "Web-Pfad",
        build: "Build",
        database: "Datenbank",
        checking: "wird geprüft…",
        working: "in Betrieb",
        unreachable: "nicht erreichbar",
        refused: "Anmeldung abgelehnt",
        check: "Erneut prüfen"
    }
};
