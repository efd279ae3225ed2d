#pragma once
// Qt's own texts (context menus, standard buttons) in the window's language.

#include <QString>

// Installs Qt's Simplified Chinese translation on the running application,
// whatever the user's locale, since every other text of the window is Chinese.
// Returns the file it looked for when that is missing or unreadable, an empty
// text once installed. Call once, after the application object exists.
QString InstallQtTranslation();
