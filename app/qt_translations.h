#pragma once

#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

#include <memory>

class QCoreApplication;

namespace tonmiro::app {

// Installs Qt's own Chinese translations (qtbase_zh_CN from folder), so that Qt's dialogs (the
// file dialog, its overwrite question, the buttons of the save question) speak the window's
// language, whatever the system's locale. The translator stays installed while the returned
// object lives. Nothing is installed, and the dialogs stay in English, when the translations are
// missing: then the result is null.
std::unique_ptr<QTranslator>
installQtTranslations(QCoreApplication& app,
                      const QString& folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath));

} // namespace tonmiro::app
