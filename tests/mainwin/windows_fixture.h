#pragma once

// The windows as the program makes them, for the window tests: a main window on a scratch Wine prefix
// (errors go to stderr, so no report box waits for a click), the Help, About and Host windows.
#include "base/app_options.h"
#include "base/error_report.h"
#include "mainwin/abtUnit.h"
#include "mainwin/hlpunit.h"
#include "mainwin/host_window.h"
#include "mainwin/lccore.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class WindowsFixture : public QObject
{
protected:
    // Call from initTestCase.
    bool createWindows()
    {
        if (!m_prefix.isValid())
            return false;
        // A prefix where the game has run, so the windows start as a player's do, with nothing to
        // tell about the game's settings.
        QFile userReg(m_prefix.filePath(QStringLiteral("user.reg")));
        if (!userReg.open(QIODevice::WriteOnly) || userReg.write("WINE REGISTRY Version 2\n") < 0)
            return false;
        userReg.close();
        brindock::ErrorReport::setStyle(brindock::ErrorReport::Style::Stderr);
        brindock::AppOptions options;
        options.winePrefix = m_prefix.path();
        m_form = std::make_unique<TForm1>(options);
        m_aboutBox = std::make_unique<TAboutBox>();
        m_helpbox = std::make_unique<THelpbox>();
        m_form->setDialogs(m_helpbox.get(), m_aboutBox.get());
        m_hostWindow = std::make_unique<HostWindow>(*m_form, m_form.get());
        m_form->setHostWindow(m_hostWindow.get());
        return true;
    }

    // Call from cleanupTestCase.
    void destroyWindows()
    {
        m_hostWindow.reset();
        m_form.reset();
        m_helpbox.reset();
        m_aboutBox.reset();
    }

    QWidget* window(const QString& name) const
    {
        if (name == QLatin1String("Form1"))
            return m_form.get();
        if (name == QLatin1String("Helpbox"))
            return m_helpbox.get();
        if (name == QLatin1String("AboutBox"))
            return m_aboutBox.get();
        if (name == QLatin1String("HostWindow"))
            return m_hostWindow.get();
        return nullptr;
    }

    // The one control of that name in the window (or the window itself), else null.
    QWidget* control(const QString& windowName, const QString& name) const
    {
        QWidget* w = window(windowName);
        if (!w || w->objectName() == name)
            return w;
        // Only the window's own: the Host window is a child of the main window, with controls of its own.
        QList<QWidget*> found = w->findChildren<QWidget*>(name);
        found.removeIf([w](QWidget* c) { return c->window() != w; });
        return found.size() == 1 ? found.first() : nullptr;
    }

    QTemporaryDir m_prefix;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<THelpbox> m_helpbox;
    std::unique_ptr<TAboutBox> m_aboutBox;
    std::unique_ptr<HostWindow> m_hostWindow;
};

// Makes `window` the active window. The offscreen platform does not tell the application again about
// a window that was hidden and shown while it kept the focus, so another window takes it in between.
inline bool activate(QWidget* window)
{
    if (!window->isActiveWindow()) {
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.show();
        other.activateWindow();
        if (!QTest::qWaitForWindowActive(&other))
            return false;
    }
    window->activateWindow();
    return QTest::qWaitForWindowActive(window) &&
           QTest::qWaitFor([window] { return window->isActiveWindow(); });
}

inline QString controlText(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* counter = qobject_cast<brindock::CounterEdit*>(widget))
        return counter->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
        return memo->toPlainText();
    return QStringLiteral("<no text>");
}
