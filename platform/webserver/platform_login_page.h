#pragma once
// The stand-in platform's own page at "/": the login form and, once logged
// in, the user's apps (and the manager's view of each app instance, drawn by
// the app's own manager plug-in). Everything it shows from the server is set
// as text, never as markup.

extern char const platformLoginPage[];
extern char const platformLoginScript[];
extern char const platformLoginStyle[];
