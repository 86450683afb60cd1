#pragma once

class QCoreApplication;

namespace kelvane::ui {

// Qt's own texts (the file dialog, the standard buttons) in Chinese, as the
// windows are, whatever the locale (traditional for a traditional-Chinese
// locale), from the translations Qt is installed with. False when they are not
// there (the texts stay in English).
bool installQtTranslations(QCoreApplication& app);

} // namespace kelvane::ui
