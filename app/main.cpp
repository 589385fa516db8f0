#include "app/main_window.h"
#include "app/qt_translations.h"
#include "sound/sound_device.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto translations = tonmiro::app::installQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("Tonmiro"));
    // The menu entry (tonmiro.desktop) that desktops match the window to, and its icon for the
    // window frame and the task switcher.
    QGuiApplication::setDesktopFileName(QStringLiteral("tonmiro"));
    QIcon icon;
    for (QDirIterator it(QStringLiteral(":/tonmiro/icons"), QDirIterator::Subdirectories); it.hasNext();) {
        if (const QString file = it.next(); file.endsWith(QLatin1String(".png"))) {
            icon.addFile(file);
        }
    }
    QApplication::setWindowIcon(icon);

    // Program lifetime: destroyed after the window is gone, which stops every voice still sounding.
    tonmiro::sound::SoundDevice sound;
    tonmiro::app::MainWindow window(sound);
    QObject::connect(&window, &tonmiro::app::MainWindow::closed, &app, &QCoreApplication::quit);
    window.show();
    return QApplication::exec();
}
