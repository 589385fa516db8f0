/*
 * Tests the main window built on a fresh SoundDevice: each widget's place, caption and enabled
 * state, and the start state. It also covers the tempo list, the speed slider and the volume
 * slider's levels on the device. Further tests check the play toggle, the focus going back to the
 * score edit box after sliders, buttons and the palette, and closing with Escape. init creates the
 * device before the window, and cleanup deletes the window first. Tests that need DocumentDialogs
 * build a second window with a local implementation that cancels every question and counts them.
 */
#include "app/main_window.h"
#include "app/score_document.h"
#include "input/glyphs/picture_grid.h"
#include "sound/sound_device.h"
#include "tests/app/window_controls.h"
#include "tests/support/test_registry.h"

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QTest>

using tonmiro::app::MainWindow;
using namespace tonmiro::app::tests;

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void layout_data();
    void layout();
    void startState();
    void tempoList_data();
    void tempoList();
    void volumeSetsBothLevels_data();
    void volumeSetsBothLevels();
    void playToggleCaptionFollowsCheckedState();
    void speedSliderMovesShowTheirPosition();
    void speedSliderWritesHoldAnyPosition_data();
    void speedSliderWritesHoldAnyPosition();
    void tempoChoiceSetsSliderAndKeepsFocus();
    void typedCharactersNeverChangeTheTempo();
    void fileButtonsLeaveTheFocusInTheScore_data();
    void fileButtonsLeaveTheFocusInTheScore();
    void paletteClickWritesTheNoteAndGivesTheFocusBack();
    void escapeClosesTheWindow();
    void escapeRunsTheCloseGuardFirst();

private: // NOLINT(readability-redundant-access-specifiers): moc's slots section ends here
    // Recreated for every test function by init and deleted by cleanup.
    tonmiro::sound::SoundDevice* m_sound = nullptr;
    MainWindow* m_window = nullptr;
};

void TestMainWindow::init() {
    m_sound = new tonmiro::sound::SoundDevice;
    m_window = new MainWindow(*m_sound);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->activateWindow();
}

// The window is deleted before the device it was constructed with.
void TestMainWindow::cleanup() {
    delete m_window;
    delete m_sound;
}

void TestMainWindow::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    // Adds one data row; enabled defaults to true, so only the 保存 row passes false.
    const auto row = [](const char* name, const char* parent, QRect g, const char* caption,
                        bool enabled = true) {
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(parent) << g
                            << QString::fromUtf8(caption) << enabled;
    };
    // Geometry is x, y, width, height in the named parent's coordinates.
    row("按钮新建文件", "MainWindow", {2, 2, 50, 20}, "新建");
    row("按钮打开文件", "MainWindow", {54, 2, 50, 20}, "打开");
    row("按钮保存文件", "MainWindow", {106, 2, 50, 20}, "保存", false);
    row("按钮导出", "MainWindow", {700, 2, 60, 20}, "导出");
    row("按钮打印", "MainWindow", {764, 2, 60, 20}, "打印");
    row("选择框播放", "MainWindow", {181, 10, 54, 33}, "播放");
    row("选择框录音", "MainWindow", {764, 27, 60, 20}, "录音");
    row("分组框3", "MainWindow", {245, 0, 328, 51}, "速度调节");
    row("滑块条速度", "分组框3", {8, 14, 104, 30}, "");
    row("标签速度", "分组框3", {113, 14, 30, 30}, "");
    row("组合框速度", "分组框3", {145, 18, 176, 20}, "");
    row("分组框4", "MainWindow", {574, 0, 118, 51}, "音量调节");
    row("滑块条音量", "分组框4", {8, 14, 104, 30}, "");
    row("选择夹2", "MainWindow", {-1, 51, 872, 485}, "");
    // 编辑框1 and 乐谱视图 share one rectangle inside 选择夹2.
    row("编辑框1", "选择夹2", {4, 24, 862, 457}, "");
    row("乐谱视图", "选择夹2", {4, 24, 862, 457}, "");
    row("选择夹1", "MainWindow", {-1, 536, 873, 281}, "");
    row("分组框1", "选择夹1", {4, 24, 387, 201}, "");
    row("标签1", "选择夹1", {394, 24, 166, 201}, "");
    row("标签2", "选择夹1", {561, 24, 304, 201}, "");
}

void TestMainWindow::layout() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QWidget* w = m_window->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    // Places are relative to the named parent (a tab control's pages cover the whole control).
    QWidget* p = parent == QLatin1String("MainWindow") ? m_window : m_window->findChild<QWidget*>(parent);
    QVERIFY(p && p->isAncestorOf(w));
    // mapTo gives w's top-left in p's coordinates, so any widgets between them, such as a tab
    // page, add their offsets.
    QCOMPARE(QRect(w->mapTo(p, QPoint(0, 0)), w->size()), geometry);
    QCOMPARE(w->isEnabled(), enabled);
    // The caption is checked by widget kind. Among labels only 标签速度 is compared; 标签1 and 标签2 carry
    // long texts that startState checks in part.
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(b->text(), caption);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        QCOMPARE(g->title(), caption);
    } else if (auto* l = qobject_cast<QLabel*>(w); l && name == QString::fromUtf8("标签速度")) {
        QCOMPARE(l->text(), caption);
    }
}

void TestMainWindow::startState() {
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tonmiro"));
    // frameGeometry includes the window frame, so 876×840 is the outer size.
    QCOMPARE(m_window->frameGeometry().size(), QSize(876, 840));
    // Equal minimum and maximum sizes leave the user no room to resize.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize()); // fixed frame
    QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(m_window->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Position and thumb value are both 88 at start; speedSliderWritesHoldAnyPosition shows cases
    // where the two differ.
    QCOMPARE(speedSlider(*m_window)->position(), 88);
    QCOMPARE(speedSlider(*m_window)->value(), 88);
    QCOMPARE(speedSlider(*m_window)->minimum(), 36);
    QCOMPARE(speedSlider(*m_window)->maximum(), 200);
    QCOMPARE(speedSlider(*m_window)->singleStep(), 5);
    QCOMPARE(speedSlider(*m_window)->pageStep(), 5);
    QCOMPARE(speedLabel(*m_window)->text(), QString());
    QCOMPARE(volumeSlider(*m_window)->value(), 100);
    QVERIFY(!m_sound->volume().has_value()); // no volume set until the user moves the slider
    QVERIFY(!playToggle(*m_window)->isChecked());
    QVERIFY(playToggle(*m_window)->isCheckable());
    QCOMPARE(scoreEdit(*m_window)->text(), QByteArray());
    // The first page of each tab control is shown: the score's text ("元音代码") and the main
    // palette ("鼠标输入"), not the sheet ("简谱") or the key buttons ("键盘输入").
    QVERIFY(scoreEdit(*m_window)->isVisible());
    QVERIFY(control<QWidget>(*m_window, "高级表格2")->isVisible());
    QVERIFY(!control<QWidget>(*m_window, "高级表格1")->isVisible());
    QVERIFY(!keyboardGroup(*m_window)->isVisible());
    // Only parts of the two labels' long help texts are checked.
    QVERIFY(control<QLabel>(*m_window, "标签1")->text().contains(QString::fromUtf8("超低：⒒⒓⒔⒕⒖⒗⒘")));
    QVERIFY(control<QLabel>(*m_window, "标签2")
                ->text()
                .endsWith(QString::fromUtf8("换行符代表简谱中的竖线分隔符。")));
}

void TestMainWindow::tempoList_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("unit");
    const char* texts[] = {"Grave 庄板 40拍/分钟 ",         "Largo 广板 46～50拍/分钟 ",
                           "Lento 慢板 52～54拍/分钟 ",     "Adagio 柔板 56～58拍/分钟 ",
                           "Andante 行板 66～69拍/分钟 ",   "Andantino 小行板 69～72拍/分钟 ",
                           "Moderato 中板 88～104拍/分钟 ", "Allegretto 小快板 108~116拍/分钟 ",
                           "Allegro 快板 132～144拍/分钟 ", "Presto 急板 184～200拍/分钟 "};
    // Each item's data is the slider position that choosing it sets:
    // tempoChoiceSetsSliderAndKeepsFocus checks 188 for item 0 and 41 for item 9.
    const int units[] = {188, 163, 144, 133, 113, 108, 85, 69, 57, 41};
    for (int i = 0; i < 10; ++i) {
        QTest::addRow("%d", i) << i << QString::fromUtf8(texts[i]) << units[i];
    }
}

void TestMainWindow::tempoList() {
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(int, unit);
    QComboBox* list = tonmiro::app::tests::tempoList(*m_window);
    QCOMPARE(list->count(), 10);
    // Index 6 is the Moderato item.
    QCOMPARE(list->currentIndex(), 6);
    QVERIFY(!list->isEditable());
    QCOMPARE(list->itemText(index), text);
    QCOMPARE(list->itemData(index).toInt(), unit);
}

void TestMainWindow::volumeSetsBothLevels_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("level");
    // Each row sets the slider to from, then one key gives position. Left and Right move by the
    // single step of 5, so from is 5 away. The expected level is position × 65535 / 100 rounded
    // down: 1 gives 655, 50 gives 32767, 99 gives 64879.
    QTest::newRow("0") << 100 << int(Qt::Key_Home) << 0 << 0;
    QTest::newRow("1") << 6 << int(Qt::Key_Left) << 1 << 655;
    QTest::newRow("50") << 55 << int(Qt::Key_Left) << 50 << 32767;
    QTest::newRow("99") << 94 << int(Qt::Key_Right) << 99 << 64879;
    QTest::newRow("100") << 0 << int(Qt::Key_End) << 100 << 65535;
}

void TestMainWindow::volumeSetsBothLevels() {
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, position);
    QFETCH(int, level);
    QSlider* volume = volumeSlider(*m_window);
    {
        // Signals are blocked so that setting the start value writes no level to the device; only
        // the key below should.
        const QSignalBlocker block(volume);
        volume->setValue(from);
    }
    volume->setFocus();
    QTest::keyClick(volume, Qt::Key(key));
    QCOMPARE(volume->value(), position);
    QVERIFY(m_sound->volume().has_value());
    // The same level is expected in both the low and the high 16 bits.
    QCOMPARE(*m_sound->volume(), quint32(level) | (quint32(level) << 16));
    QCOMPARE(QApplication::focusWidget(), scoreEdit(*m_window));
}

void TestMainWindow::playToggleCaptionFollowsCheckedState() {
    // A long first token, so playback does not reach the end between the clicks.
    scoreEdit(*m_window)->setText(QByteArray("\xA2\xD9\xA2\xDA"));
    // A position far above the slider's range; the data row named slow uses a large position too.
    speedSlider(*m_window)->setPosition(30000);
    QPushButton* toggle = playToggle(*m_window);
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(toggle, Qt::LeftButton);
        // Clicks with i = 0 and 2 check the toggle and show 停止; clicks with i = 1 and 3 uncheck it
        // and show 播放.
        QCOMPARE(toggle->isChecked(), i % 2 == 0);
        QCOMPARE(toggle->text(), i % 2 == 0 ? QStringLiteral("停止") : QStringLiteral("播放"));
        QCOMPARE(QApplication::focusWidget(), scoreEdit(*m_window));
    }
}

void TestMainWindow::speedSliderMovesShowTheirPosition() {
    tonmiro::app::SpeedSlider* slider = speedSlider(*m_window);
    QSignalSpy moved(slider, &tonmiro::app::SpeedSlider::moved);
    slider->setFocus();
    // Home takes the slider to its minimum of 36, Right one step of 5 to 41, and End to 200. Each
    // key emits moved once, three times in all.
    QTest::keyClick(slider, Qt::Key_Home);
    QCOMPARE(speedLabel(*m_window)->text(), QStringLiteral("36"));
    QCOMPARE(slider->position(), 36);
    QCOMPARE(QApplication::focusWidget(), scoreEdit(*m_window));
    // The focus went back to the score after the previous key, so the slider gets it again before
    // each key.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(speedLabel(*m_window)->text(), QStringLiteral("41"));
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    QCOMPARE(speedLabel(*m_window)->text(), QStringLiteral("200"));
    QCOMPARE(moved.count(), 3);
}

void TestMainWindow::speedSliderWritesHoldAnyPosition_data() {
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("thumb");
    QTest::newRow("in range") << 62 << 62 << 62;
    // Code writes keep their value in position() except outside 0..32767 (-7 gives 0, 70000 gives
    // 32767). The thumb is held within 36..200, and no moved signal or label text results.
    QTest::newRow("240 bpm") << 31 << 31 << 36;
    QTest::newRow("slow") << 1000 << 1000 << 200;
    QTest::newRow("negative") << -7 << 0 << 36;
    QTest::newRow("too large") << 70000 << 32767 << 200;
}

void TestMainWindow::speedSliderWritesHoldAnyPosition() {
    QFETCH(int, written);
    QFETCH(int, position);
    QFETCH(int, thumb);
    tonmiro::app::SpeedSlider* slider = speedSlider(*m_window);
    QSignalSpy moved(slider, &tonmiro::app::SpeedSlider::moved);
    slider->setPosition(written);
    QCOMPARE(slider->position(), position);
    QCOMPARE(slider->value(), thumb);
    QCOMPARE(moved.count(), 0);
    QCOMPARE(speedLabel(*m_window)->text(), QString());
}

void TestMainWindow::tempoChoiceSetsSliderAndKeepsFocus() {
    QComboBox* list = tonmiro::app::tests::tempoList(*m_window);
    list->setFocus();
    // Six Up presses from index 6 reach index 0; the last confirmed item sets position 188.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(list, Qt::Key_Up); // each step confirms an item
    }
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(speedSlider(*m_window)->position(), 188);
    QCOMPARE(speedSlider(*m_window)->value(), 188);
    QCOMPARE(speedLabel(*m_window)->text(), QStringLiteral("188"));
    // Unlike the sliders and buttons, the tempo list keeps the focus after a choice.
    QCOMPARE(QApplication::focusWidget(), list);
    list->setCurrentIndex(9);
    // activated is emitted by hand because setCurrentIndex does not emit it; the label then shows
    // item 9's 41.
    emit list->activated(9);
    QCOMPARE(speedLabel(*m_window)->text(), QStringLiteral("41"));
}

void TestMainWindow::typedCharactersNeverChangeTheTempo() {
    // After a choice the list keeps the focus while the keyboard plays notes: A, L and M would
    // pick Allegretto, Largo and Moderato by their first letters, Space would open the list.
    QComboBox* list = tonmiro::app::tests::tempoList(*m_window);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home); // Grave
    QCOMPARE(speedSlider(*m_window)->position(), 188);
    // Letters, a space, digits, a semicolon and a keypad 8 leave the index and the slider as they
    // were, and the popup stays closed.
    QTest::keyClicks(list, QStringLiteral("almAL 19;"));
    QTest::keyClick(list, Qt::Key_8, Qt::KeypadModifier);
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(speedSlider(*m_window)->position(), 188);
    QVERIFY(!list->view()->isVisible());
    QCOMPARE(QApplication::focusWidget(), list);
    // The arrow keys still choose.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex(), 1);
    QCOMPARE(speedSlider(*m_window)->position(), 163);
    // In the open list typed characters move nothing either, so Enter confirms the same item.
    list->showPopup();
    QTRY_VERIFY(list->view()->isVisible());
    // a and p are the first letters of the Adagio and Presto items, yet the index stays at 1
    // through Enter.
    QTest::keyClicks(list->view(), QStringLiteral("ap"));
    QTest::keyClick(list->view(), Qt::Key_Return);
    QTRY_VERIFY(!list->view()->isVisible());
    QCOMPARE(list->currentIndex(), 1);
    QCOMPARE(speedSlider(*m_window)->position(), 163);
}

void TestMainWindow::fileButtonsLeaveTheFocusInTheScore_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("新建") << QString::fromUtf8("按钮新建文件");
    QTest::newRow("打开") << QString::fromUtf8("按钮打开文件");
    QTest::newRow("保存") << QString::fromUtf8("按钮保存文件");
}

void TestMainWindow::fileButtonsLeaveTheFocusInTheScore() {
    // Every question and dialog is cancelled; each click asks once.
    struct Cancel final : tonmiro::app::DocumentDialogs {
        int asked = 0;
        std::optional<QString> askSavePath(const QString&) override { return ++asked, std::nullopt; }
        std::optional<QString> askOpenPath(const QString&) override { return ++asked, std::nullopt; }
        Answer askSaveChanges() override { return ++asked, Answer::Cancel; }
    } dialogs;
    QFETCH(QString, button);
    MainWindow window(*m_sound, &dialogs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    scoreEdit(window)->replaceSelection(QByteArray("\xA2\xD9")); // modified: 保存 is enabled
    scoreEdit(window)->setFocus();
    auto* b = window.findChild<QPushButton*>(button);
    QTest::mouseClick(b, Qt::LeftButton);
    // A count of 1 means that with the first answer a cancel, the click went no further.
    QCOMPARE(dialogs.asked, 1);
    QCOMPARE(QApplication::focusWidget(), scoreEdit(window));
    // Space, which writes a dash, does not click the button again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(dialogs.asked, 1);
}

void TestMainWindow::paletteClickWritesTheNoteAndGivesTheFocusBack() {
    // 高级表格2 is the main palette, the page shown at start.
    auto* palette = control<tonmiro::input::PictureGrid>(*m_window, "高级表格2");
    tonmiro::app::ScoreEdit* edit = scoreEdit(*m_window);
    // Press and release at the cell's centre, on the viewport, which receives the grid's mouse
    // events.
    const auto click = [palette](int row, int column) {
        const QPoint at = palette->cellRect(row, column).center();
        QTest::mousePress(palette->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(palette->viewport(), Qt::LeftButton, {}, at);
    };
    // The focus starts on the tempo list, so the checks below show that a palette click moves it
    // to the score box.
    tonmiro::app::tests::tempoList(*m_window)->setFocus();
    click(2, 19);
    QCOMPARE(edit->text(), QByteArray("\xA2\xDD\xA1\xAA\xA1\xAA\xA1\xAA")); // ⑤———
    QCOMPARE(QApplication::focusWidget(), edit);
    click(0, 23);
    QCOMPARE(edit->text(), QByteArray("\xA2\xDD\xA1\xAA\xA1\xAA\xA1\xAA\r\n")); // then a bar line
    QCOMPARE(QApplication::focusWidget(), edit);
    edit->undo(); // each note is one edit
    QCOMPARE(edit->text(), QByteArray("\xA2\xDD\xA1\xAA\xA1\xAA\xA1\xAA"));
}

void TestMainWindow::escapeClosesTheWindow() {
    // Escape in the score box must emit closed once and hide the window.
    QSignalSpy closed(m_window, &MainWindow::closed);
    scoreEdit(*m_window)->setFocus();
    QTest::keyClick(scoreEdit(*m_window), Qt::Key_Escape);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_window->isVisible());
}

void TestMainWindow::escapeRunsTheCloseGuardFirst() {
    struct Cancel final : tonmiro::app::DocumentDialogs {
        int asked = 0;
        std::optional<QString> askSavePath(const QString&) override { return std::nullopt; }
        std::optional<QString> askOpenPath(const QString&) override { return std::nullopt; }
        Answer askSaveChanges() override {
            ++asked;
            return Answer::Cancel;
        }
    } dialogs;
    MainWindow window(*m_sound, &dialogs);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    scoreEdit(window)->replaceSelection(QByteArray("\xA2\xD9\xA2\xDA\xA2\xDB"));
    // Position 1, so that playback of the three tokens ends within the 5 s wait at the end.
    speedSlider(window)->setPosition(1);
    QTest::keyClick(scoreEdit(window), Qt::Key_Escape);
    // The guard asked once, and its cancel kept the window open.
    QCOMPARE(dialogs.asked, 1);
    QVERIFY(window.isVisible());
    // Playback still runs after the refused close.
    playToggle(window)->click();
    // The toggle unchecks itself once playback has reached the end of the score.
    QTRY_VERIFY_WITH_TIMEOUT(!playToggle(window)->isChecked(), 5000);
}

TONMIRO_TEST_CLASS(TestMainWindow)

#include "test_main_window.moc"
