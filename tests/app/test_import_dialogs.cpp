// The import's own Qt dialogs as a user meets them: the open dialog's file kinds and the part
// dialog's list, driven with the keys.

#include "app/import_command.h"
#include "tests/support/test_registry.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

// Each test shows a window in init, then calls a blocking dialog method of QtImportDialogs.
// Meanwhile a 10 ms timer polls for the active modal widget, inspects it and closes it from inside
// that dialog's own event loop.
class TestImportDialogs : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void qtOpenDialogOffersBothKinds();
    void qtPartDialogTakesTheSelectionOnEnter();

private: // NOLINT(readability-redundant-access-specifiers): moc's slots section ends here
    // The window the dialogs are shown over.
    std::unique_ptr<QWidget> m_window;
};

void TestImportDialogs::init() {
    m_window = std::make_unique<QWidget>();
    m_window->resize(400, 300);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
}

void TestImportDialogs::cleanup() {
    m_window.reset();
}

void TestImportDialogs::qtOpenDialogOffersBothKinds() {
    tonmiro::app::QtImportDialogs dialogs(m_window.get());
    QStringList shown;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    // The dialog call below runs its own event loop and returns only when the dialog closes, so
    // the checks have to come from a timer that fires inside that loop.
    auto poll = std::make_unique<QTimer>();
    connect(poll.get(), &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        // Stopped first, so the lambda acts on the dialog only once even if more ticks arrive
        // before it has closed.
        poll->stop();
        mode = dialog->fileMode();
        // When no combo of that name is found, shown stays empty and the comparison below fails
        // instead of dereferencing null.
        const auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; types != nullptr && i < types->count(); ++i) {
            shown << types->itemText(i);
        }
        dialog->reject();
    });
    poll->start(10);
    // A rejected dialog yields no path, so the result must be empty.
    QVERIFY(!dialogs.askImportPath(QString()));
    QCOMPARE(shown, QStringList({QStringLiteral("MIDI文件（*.mid *.midi *.kar）"),
                                 QStringLiteral("MusicXML文件（*.musicxml *.xml *.mxl）")}));
    QCOMPARE(mode, QFileDialog::ExistingFile);
}

void TestImportDialogs::qtPartDialogTakesTheSelectionOnEnter() {
    tonmiro::app::QtImportDialogs dialogs(m_window.get());
    std::optional<std::size_t> chosen;
    auto poll = std::make_unique<QTimer>();
    bool checked = false;
    connect(poll.get(), &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Only the modal dialog named partDialog is handled; any other modal widget is left to the
        // next tick.
        if (dialog == nullptr || dialog->objectName() != QStringLiteral("partDialog")) {
            return;
        }
        poll->stop();
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("partList"));
        // The list must hold one row per part and start on row 1, the index passed as choosePart's
        // second argument. Its fourth column must hold the text expected for that part.
        checked = list != nullptr && list->topLevelItemCount() == 3 &&
                  list->currentItem() == list->topLevelItem(1) &&
                  list->topLevelItem(1)->text(3) == QStringLiteral("C4–G5");
        // As a user: the arrow key moves the selection in the list, Enter takes it.
        QTest::keyClick(list, Qt::Key_Down);
        // Down has moved the selection from row 1 to row 2, so Enter must return 2 and not the
        // starting index.
        QTest::keyClick(list, Qt::Key_Return);
    });
    poll->start(10);
    // Three parts, with index 1 given as the one selected when the dialog opens.
    chosen = dialogs.choosePart({{QStringLiteral("Bass"), QStringLiteral("贝斯"), 10, 30, 50},
                                 {QStringLiteral("Lead"), QStringLiteral("笛类"), 20, 60, 79},
                                 {QStringLiteral("Pad"), QStringLiteral("合成音色"), 5, 50, 60}},
                                1);
    // checked is also false when the part dialog never appeared, because then the lambda never
    // ran.
    QVERIFY(checked);
    QCOMPARE(chosen, std::optional<std::size_t>(2));
}

TONMIRO_TEST_CLASS(TestImportDialogs)

#include "test_import_dialogs.moc"
