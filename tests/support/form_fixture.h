#pragma once

#include "base/dispatch.h"
#include "base/error_report.h"
#include "mainwin/error_boxes.h"
#include "mainwin/lccore.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <memory>

// A main window for tests: no Wine prefix (so the game settings steps find no registry), offscreen.
inline brindock::AppOptions testOptions()
{
    brindock::AppOptions options;
    options.winePrefix = QDir::temp().filePath(QStringLiteral("brindock-test-no-such-prefix"));
    options.wineCommand = QStringLiteral("wine");
    return options;
}

inline std::unique_ptr<TForm1> makeTestForm(brindock::AppOptions options = testOptions())
{
    return std::make_unique<TForm1>(std::move(options));
}

// The error report boxes on screen.
inline QList<QMessageBox*> openErrorBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

inline void closeErrorBoxes()
{
    for (QMessageBox* box : openErrorBoxes())
        box->done(QMessageBox::Ok);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// main() for GUI tests: an application named as the program is, so reports carry its title, and
// the error report's boxes as the program installs them.
#define BRINDOCK_GUI_TEST_MAIN(TestClass)                                                                    \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        QApplication app(argc, argv);                                                                        \
        QApplication::setApplicationName(QStringLiteral("Brindock"));                                        \
        brindock::ErrorReport::setStyle(brindock::ErrorReport::Style::Dialog);                               \
        brindock::installErrorBoxes();                                                                       \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
