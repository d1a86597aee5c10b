#pragma once

namespace kartoteka {

// Loads Qt's own translations (the file dialogs, the standard buttons, the
// edit fields' context menus) for the user's language, from where this Qt
// keeps them. The program's own captions and messages are written in Czech
// in the code and no translation touches them. Call it once the application
// object exists; without a translation for the language Qt stays English.
void loadQtTranslations();

} // namespace kartoteka
