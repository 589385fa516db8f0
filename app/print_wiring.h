#pragma once

#include "engrave/sheet.h"

#include <QObject>

#include <functional>
#include <memory>

class QPrinter;
class QPushButton;
class QWidget;

namespace tonmiro::app {

class ScoreEdit;

// The 打印 button: Qt's print dialog (the printers of the system and the PDF printer), then the
// sheet's pages on the chosen printer. Cancel prints nothing. The keys go back to the score
// afterwards. UI thread only.
class PrintWiring : public QObject {
    Q_OBJECT
public:
    // Sets up the printer and asks the user; true to print. Tests answer it.
    using Ask = std::function<bool(QPrinter& printer)>;
    using SheetSource = std::function<std::shared_ptr<const engrave::Sheet>()>;
    using TitleSource = std::function<QString()>;

    // title: the document's name for the print job (and the PDF printer's file name).
    PrintWiring(QPushButton& button, ScoreEdit& edit, QWidget& window, SheetSource sheet, TitleSource title);

    // nullptr gives back Qt's print dialog.
    void setAsk(Ask ask);

signals:
    // The pages went to the printer (printed true) or the printer failed (false); not after a
    // cancel.
    void printed(bool printed);

private:
    void print();

    ScoreEdit& m_edit;
    QWidget& m_window;
    SheetSource m_sheet;
    TitleSource m_title;
    Ask m_ask;
};

} // namespace tonmiro::app
