/*
 * Loads qtbase_zh_CN from the folder into a new translator and installs it, returning null with
 * nothing installed if either step fails.
 */
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QTranslator>

namespace tonmiro::app {

std::unique_ptr<QTranslator> installQtTranslations(QCoreApplication& app, const QString& folder) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) ||
        !app.installTranslator(translator.get())) {
        return nullptr;
    }
    return translator;
}

} // namespace tonmiro::app
