/*
 * Tests how the score document handles new, open, save and the close guard, using a ScoreEdit, a
 * save button and a window that init builds fresh and cleanup destroys for each test and data row.
 * A scripted dialog object answers every question in order and logs what was asked. The
 * data-driven scripts run a list of steps, then compare the dialog log, the edit text, one file's
 * bytes, the window caption, the modified flag, the save button and the last close result. Other
 * cases check that a failed write keeps the score modified and the old file intact, that opened
 * bytes round-trip and start at the top, that a mouse click stores the selection, and which texts
 * Qt's file and message dialogs show with and without translations.
 */
#include "app/qt_translations.h"
#include "app/score_document.h"
#include "app/score_edit.h"
#include "notation/gbk_codec.h"
#include "tests/support/test_registry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <deque>
#include <functional>

using tonmiro::app::DocumentDialogs;
using tonmiro::app::ScoreDocument;
using tonmiro::app::ScoreEdit;

namespace {

// Turns CR LF into LF before encoding, so every expected score and file content is built through
// the same encoder as the text the tests enter.
QByteArray gbk(const char* utf8) {
    return tonmiro::gbk::encode(
        QString::fromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

// Answers the dialogs from a script and logs what was asked: "save" and "open" for the file
// dialog in each mode, "ask" for the question. A path answer is relative to the test folder.
class ScriptedDialogs final : public DocumentDialogs {
public:
    // Prefix for every path answer; init sets it to the temporary folder, so "a.txt" becomes
    // "<folder>/a.txt".
    QString folder;
    // Consumed front first, one answer per question or file dialog, whatever kind of dialog asks.
    std::deque<QString> answers;
    // One entry per dialog shown, in order; a row's "asked" column must match it exactly.
    QStringList log;

    std::optional<QString> askSavePath(const QString&) override { return path(QStringLiteral("save")); }
    std::optional<QString> askOpenPath(const QString&) override { return path(QStringLiteral("open")); }
    // Any answer other than "yes" or "no", including a file name or an exhausted script, reads as
    // Cancel.
    Answer askSaveChanges() override {
        log << QStringLiteral("ask");
        const QString a = next();
        return a == QLatin1String("yes")  ? Answer::Yes
               : a == QLatin1String("no") ? Answer::No
                                          : Answer::Cancel;
    }

private:
    // An empty script answers "cancel", so a dialog the row did not expect is dismissed and shows
    // up in the log instead of failing here.
    QString next() {
        if (answers.empty()) {
            return QStringLiteral("cancel");
        }
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
    // The mode is logged before the answer is taken, so even a cancelled file dialog appears in
    // the log.
    std::optional<QString> path(const QString& mode) {
        log << mode;
        const QString a = next();
        if (a == QLatin1String("cancel")) {
            return std::nullopt;
        }
        return folder + QLatin1Char('/') + a;
    }
};

// A file that cannot be opened reads as "<missing>", so a row can tell a file never created from
// one left empty.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncate lets init rewrite old.txt for each row. A failed QVERIFY returns from this helper, not
// from the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestScoreDocument : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void scripts_data();
    void scripts();
    void failedWriteKeepsTheScoreAndTheOldFile_data();
    void failedWriteKeepsTheScoreAndTheOldFile();
    void openedScoreRoundTripsAndStartsAtTheTop_data();
    void openedScoreRoundTripsAndStartsAtTheTop();
    void mouseReleaseStoresTheSelection();
    void qtDialogsSpeakTheWindowsLanguage_data();
    void qtDialogsSpeakTheWindowsLanguage();

private: // NOLINT(readability-redundant-access-specifiers): moc needs the slots apart
    QTemporaryDir* m_dir = nullptr;
    QWidget* m_window = nullptr;
    ScoreEdit* m_edit = nullptr;
    QPushButton* m_save = nullptr;
    ScriptedDialogs* m_dialogs = nullptr;
    // Holds references to the edit, button, window and dialogs, so cleanup deletes it before any
    // of them.
    ScoreDocument* m_doc = nullptr;
};

// QtTest calls this before every test function and data row. Each row therefore starts with an
// empty, unmodified score, a disabled save button, the caption "Tonmiro" and old.txt holding ⑴⑵⑶.
void TestScoreDocument::init() {
    m_dir = new QTemporaryDir;
    m_window = new QWidget;
    m_window->setWindowTitle(QStringLiteral("Tonmiro"));
    m_edit = new ScoreEdit(m_window);
    m_save = new QPushButton(m_window);
    // Starts disabled to match an unmodified score; the scripts expect the button's state to
    // follow the modified flag.
    m_save->setEnabled(false);
    m_dialogs = new ScriptedDialogs;
    m_dialogs->folder = m_dir->path();
    m_doc = new ScoreDocument(*m_edit, *m_save, *m_window, *m_dialogs);
    writeFile(m_dir->filePath(QStringLiteral("old.txt")), gbk("⑴⑵⑶"));
}

// The window owns the edit and the button as children, so deleting it frees both.
void TestScoreDocument::cleanup() {
    delete m_doc;
    delete m_dialogs;
    delete m_window;
    delete m_dir;
}

void TestScoreDocument::scripts_data() {
    // Steps: "note" enters ⑤ at the caret, "new", "open", "save", "close" (the close guard).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QByteArray>("score");
    QTest::addColumn<QString>("file");       // a file of the test folder
    QTest::addColumn<QByteArray>("content"); // its bytes afterwards
    QTest::addColumn<QString>("caption");    // "" for "Tonmiro", else the file after the gap
    QTest::addColumn<bool>("modified");
    QTest::addColumn<bool>("mayClose"); // the result of the last "close" step

    // Builds a QStringList from UTF-8 literals; empty braces give an empty list for rows without
    // answers or questions.
    const auto L = [](std::initializer_list<const char*> items) {
        QStringList l;
        for (const char* i : items) {
            l << QString::fromUtf8(i);
        }
        return l;
    };
    const QByteArray five = gbk("⑤");
    const QByteArray old = gbk("⑴⑵⑶");
    QTest::newRow("nothing typed closes without a question")
        << L({"close"}) << L({}) << L({}) << QByteArray() << "old.txt" << old << "" << false << true;
    QTest::newRow("first save asks for a path, caption stays")
        << L({"note", "save", "close"}) << L({"a.txt"}) << L({"save"}) << five << "a.txt" << five << ""
        << false << true;
    // An opened score puts the caret at 0, so "note" puts ⑤ in front of the file's content: five +
    // old, saved with no dialog.
    QTest::newRow("save after open writes straight to the file")
        << L({"open", "note", "save"}) << L({"old.txt"}) << L({"open"}) << five + old << "old.txt"
        << five + old << "old.txt" << false << true;
    QTest::newRow("new on a modified score, cancel: nothing at all")
        << L({"note", "new"}) << L({"cancel"}) << L({"ask"}) << five << "old.txt" << old << "" << true
        << true;
    QTest::newRow("new, no, cancel the dialog: the changes stay")
        << L({"note", "new"}) << L({"no", "cancel"}) << L({"ask", "save"}) << five << "old.txt" << old << ""
        << true << true;
    // Yes saves first and asks for kept.txt. New then asks for its own path at once, so fresh.txt
    // becomes the caption.
    QTest::newRow("new, yes without a path: save's dialog, then new's")
        << L({"note", "new"}) << L({"yes", "kept.txt", "fresh.txt"}) << L({"ask", "save", "save"})
        << QByteArray() << "kept.txt" << five << "fresh.txt" << false << true;
    // New writes an empty score to the chosen path straight away, emptying old.txt.
    QTest::newRow("new over an existing file empties it at once")
        << L({"new"}) << L({"old.txt"}) << L({"save"}) << QByteArray() << "old.txt" << QByteArray()
        << "old.txt" << false << true;
    QTest::newRow("open on a saved score asks nothing") << L({"open"}) << L({"old.txt"}) << L({"open"}) << old
                                                        << "old.txt" << old << "old.txt" << false << true;
    QTest::newRow("open on a modified score, cancel: not even the dialog")
        << L({"note", "open"}) << L({"cancel"}) << L({"ask"}) << five << "old.txt" << old << "" << true
        << true;
    QTest::newRow("open on a modified score, no: the changes go")
        << L({"note", "open"}) << L({"no", "old.txt"}) << L({"ask", "open"}) << old << "old.txt" << old
        << "old.txt" << false << true;
    QTest::newRow("open, yes without a path: save's dialog, then open's")
        << L({"note", "open"}) << L({"yes", "kept.txt", "old.txt"}) << L({"ask", "save", "open"}) << old
        << "kept.txt" << five << "old.txt" << false << true;
    // Declining the save dialog after Yes does not stop the open, and the unsaved ⑤ is lost.
    QTest::newRow("open, yes, save cancelled: opens all the same")
        << L({"note", "open"}) << L({"yes", "cancel", "old.txt"}) << L({"ask", "save", "open"}) << old
        << "old.txt" << old << "old.txt" << false << true;
    // A missing file opens as an empty, unmodified score, and opening does not create it.
    QTest::newRow("open a missing file: empty, saved, not created")
        << L({"note", "open"}) << L({"no", "missing.txt"}) << L({"ask", "open"}) << QByteArray()
        << "missing.txt" << QByteArray("<missing>") << "missing.txt" << false << true;
    // Yes followed by a cancelled path dialog keeps the window open: mayClose is false and the
    // score stays modified.
    QTest::newRow("close, yes, cancel the dialog: stays open and modified")
        << L({"note", "close"}) << L({"yes", "cancel"}) << L({"ask", "save"}) << five << "old.txt" << old
        << "" << true << false;
    QTest::newRow("close, yes, save: closes")
        << L({"note", "close"}) << L({"yes", "b.txt"}) << L({"ask", "save"}) << five << "b.txt" << five << ""
        << false << true;
    QTest::newRow("close, no: closes, nothing written")
        << L({"note", "close"}) << L({"no"}) << L({"ask"}) << five << "old.txt" << old << "" << true << true;
    QTest::newRow("close, cancel: stays") << L({"note", "close"}) << L({"cancel"}) << L({"ask"}) << five
                                          << "old.txt" << old << "" << true << false;
    QTest::newRow("cancelled open dialog changes nothing")
        << L({"note", "open"}) << L({"no", "cancel"}) << L({"ask", "open"}) << five << "old.txt" << old << ""
        << true << true;
}

// Unknown step names are skipped. closeResult stays true when no "close" step runs, which is why
// such rows expect true.
void TestScoreDocument::scripts() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, asked);
    QFETCH(QByteArray, score);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, caption);
    QFETCH(bool, modified);
    QFETCH(bool, mayClose);
    m_dialogs->answers.assign(answers.begin(), answers.end());
    bool closeResult = true;
    for (const QString& step : steps) {
        if (step == QLatin1String("note")) {
            m_edit->replaceSelection(gbk("⑤"));
        } else if (step == QLatin1String("new")) {
            m_doc->newScore();
        } else if (step == QLatin1String("open")) {
            m_doc->open();
        } else if (step == QLatin1String("save")) {
            m_doc->save();
        } else if (step == QLatin1String("close")) {
            closeResult = m_doc->mayClose();
        }
    }
    QCOMPARE(m_dialogs->log, asked);
    QCOMPARE(m_edit->text(), score);
    QCOMPARE(fileBytes(m_dir->filePath(file)), content);
    // A named caption is "Tonmiro", four spaces, then the file's full path inside the test folder.
    const QString expectedCaption = caption.isEmpty()
                                        ? QStringLiteral("Tonmiro")
                                        : QStringLiteral("Tonmiro    ") + m_dir->filePath(caption);
    QCOMPARE(m_window->windowTitle(), expectedCaption);
    QCOMPARE(m_doc->isModified(), modified);
    QCOMPARE(m_save->isEnabled(), modified);
    QCOMPARE(closeResult, mayClose);
}

// The first two targets fail because of the folder layout, which test setup arranges. The third
// fails through an injected writer.
void TestScoreDocument::failedWriteKeepsTheScoreAndTheOldFile_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("injected");
    QTest::newRow("path is a folder") << "folder" << false;
    QTest::newRow("folder does not exist") << "nowhere/a.txt" << false;
    QTest::newRow("disk full") << "old.txt" << true;
}

void TestScoreDocument::failedWriteKeepsTheScoreAndTheOldFile() {
    QFETCH(QString, target);
    QFETCH(bool, injected);
    // Makes "folder" name a directory, so saving to it cannot succeed.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    if (injected) {
        // Writes the first half, then fails as a full disk does; the real writer's temporary
        // file is what protects the old content, so fail through it.
        m_doc->setWriter([](const QString& path, const QByteArray& bytes) {
            QSaveFile f(path);
            if (!f.open(QIODevice::WriteOnly)) {
                return false;
            }
            f.write(bytes.left(bytes.size() / 2));
            // cancelWriting makes commit return false and drops the temporary file, so old.txt
            // keeps ⑴⑵⑶ although half the bytes were written.
            f.cancelWriting();
            return f.commit();
        });
    }
    // Opening old.txt gives m_doc a path, and the edit right after marks the score modified.
    m_dialogs->answers = {QStringLiteral("old.txt")};
    m_doc->open();
    m_edit->replaceSelection(gbk("①②③④"));
    // An empty script cancels any dialog the save was not meant to raise.
    m_dialogs->answers = {};
    // Save to the failing target through a fresh document that has no path yet.
    ScoreDocument other(*m_edit, *m_save, *m_window, *m_dialogs);
    // m_doc saves to old.txt through the failing writer without a dialog. The fresh document
    // instead asks for the target path, since both share the same edit and button.
    if (injected) {
        m_doc->save();
    } else {
        m_dialogs->answers = {target};
        other.save();
    }
    QVERIFY(m_save->isEnabled()); // still modified, silently
    QCOMPARE(fileBytes(m_dir->filePath(QStringLiteral("old.txt"))), gbk("⑴⑵⑶"));
    // The close guard keeps the window after Yes when the save fails again.
    m_dialogs->answers = {QStringLiteral("yes"), target};
    // Checks the document whose save just failed. After Yes it saves again, to the same target,
    // and fails again.
    QVERIFY(!(injected ? m_doc : &other)->mayClose());
}

void TestScoreDocument::openedScoreRoundTripsAndStartsAtTheTop_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("score");
    QTest::newRow("tokens, bar lines, tempo digits")
        << gbk("120\r\n①②—\r\n③·—\r\n") << gbk("120\r\n①②—\r\n③·—\r\n");
    // Lone CR and LF and bytes that are not valid GBK are kept exactly as read.
    QTest::newRow("lone CR and LF, invalid GBK")
        << QByteArray("\r\xA2\xD9\n\x81\xFF\x80", 7) << QByteArray("\r\xA2\xD9\n\x81\xFF\x80", 7);
    // Everything from the first zero byte on is dropped, and saving writes the shortened score.
    QTest::newRow("cut at the first zero byte")
        << QByteArray("\xA2\xD9\0\xA2\xDA", 5) << QByteArray("\xA2\xD9");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestScoreDocument::openedScoreRoundTripsAndStartsAtTheTop() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, score);
    writeFile(m_dir->filePath(QStringLiteral("in.txt")), file);
    // A non-empty text with a selection away from the top, so the test can see open reset both to
    // 0.
    m_edit->setText(gbk("①②③④⑤"));
    m_edit->setSelectionLength(2);
    m_edit->setSelectionStart(6);
    // The first answer goes to the save-changes question and the second names the file to open.
    m_dialogs->answers = {QStringLiteral("no"), QStringLiteral("in.txt")};
    m_doc->open();
    QCOMPARE(m_edit->text(), score);
    QCOMPARE(m_edit->storedSelectionStart(), qsizetype(0));
    QCOMPARE(m_edit->selectionStart(), qsizetype(0));
    QVERIFY(!m_doc->isModified());
    m_edit->replaceSelection(m_edit->selectedText()); // an edit that changes nothing but the flag
    QVERIFY(m_doc->isModified());
    // The document now has in.txt as its path, so save writes there directly; the bytes must equal
    // the score shown.
    m_doc->save();
    QCOMPARE(fileBytes(m_dir->filePath(QStringLiteral("in.txt"))), score);
}

void TestScoreDocument::mouseReleaseStoresTheSelection() {
    m_window->resize(400, 300);
    // The edit fills the window, so the click at the character's rectangle lands inside its
    // viewport.
    m_edit->setGeometry(0, 0, 400, 300);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_edit->setText(gbk("①②③④⑤⑥"));
    // Character position 3 comes after ①②③. Each is two GBK bytes, so the click must store byte
    // start 6.
    const QRect third = m_edit->cursorRect([&] {
        QTextCursor c(m_edit->document());
        c.setPosition(3);
        return c;
    }());
    // Keyboard moves do not store anything.
    QTest::keyClick(m_edit, Qt::Key_End);
    QCOMPARE(m_edit->storedSelectionStart(), qsizetype(0));
    QTest::mouseClick(m_edit->viewport(), Qt::LeftButton, {}, third.center());
    QCOMPARE(m_edit->selectionStart(), qsizetype(6));
    QCOMPARE(m_edit->storedSelectionStart(), qsizetype(6));
    QCOMPARE(m_edit->storedSelectionLength(), qsizetype(0));
}

namespace {

// Runs inspect on the next modal dialog as soon as it shows, then closes it as cancelled.
void whenModalShows(const std::function<void(QDialog&)>& inspect) {
    // Poll, because the dialog call blocks in its own event loop; the timer keeps firing inside
    // that loop. It has to be armed before each blocking call.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, inspect] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            // Removes itself after the first modal dialog it finds, so each call inspects exactly
            // one dialog.
            poll->deleteLater();
            inspect(*dialog);
            // Rejecting makes the file dialogs return no path and the message box return Cancel.
            dialog->reject();
        }
    });
    poll->start(10);
}

} // namespace

void TestScoreDocument::qtDialogsSpeakTheWindowsLanguage_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QStringList>("texts"); // save and open dialog titles, Yes, No, Cancel
    QTest::newRow("Qt's Chinese translations")
        << true
        << QStringList{QString::fromUtf8("另存为"), QString::fromUtf8("打开"), QString::fromUtf8("是(&Y)"),
                       QString::fromUtf8("否(&N)"), QString::fromUtf8("取消")};
    // Without a translation file the dialogs fall back to Qt's English texts.
    QTest::newRow("translations missing: English")
        << false << QStringList{"Save As", "Open", "&Yes", "&No", "Cancel"};
}

void TestScoreDocument::qtDialogsSpeakTheWindowsLanguage() {
    QFETCH(bool, installed);
    QFETCH(QStringList, texts);
    // The temporary folder holds no translation files, so installing from it must fail and return
    // null.
    const QString folder = installed ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : m_dir->path();
    const auto translations = tonmiro::app::installQtTranslations(*QCoreApplication::instance(), folder);
    QCOMPARE(translations != nullptr, installed);
    tonmiro::app::QtDocumentDialogs dialogs(m_window);
    QStringList seen;
    const auto fileDialog = [&seen](QDialog& d) {
        seen << d.windowTitle();
        // One filter entry, shown without Qt's pattern in parentheses.
        const auto* types = d.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        QCOMPARE(types->count(), 1);
        // The filter text uses full-width parentheses, and the combo shows no pattern beyond it.
        QCOMPARE(types->itemText(0), QString::fromUtf8("txt歌词文件（*.txt）"));
    };
    whenModalShows(fileDialog);
    QCOMPARE(dialogs.askSavePath(QString()), std::nullopt);
    whenModalShows(fileDialog);
    QCOMPARE(dialogs.askOpenPath(QString()), std::nullopt);
    whenModalShows([&seen](QDialog& d) {
        auto& box = static_cast<QMessageBox&>(d);
        QCOMPARE(box.windowTitle(), QString::fromUtf8("提示！"));
        // Button texts are collected in Yes, No, Cancel order, matching the last three entries of
        // the texts column.
        for (auto b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
            seen << box.button(b)->text();
        }
    });
    QCOMPARE(dialogs.askSaveChanges(), DocumentDialogs::Answer::Cancel);
    QCOMPARE(seen, texts);
}

TONMIRO_TEST_CLASS(TestScoreDocument)

#include "test_score_document.moc"
