// The Windows program's Find button opens Windows' own open-file dialog, not Qt's: run under Wine
// with the windows platform on an X display. The dialog is found as the player sees it, a dialog
// window of this process, and answered through its own controls.
#include "form_fixture.h"
#include "mainwin/lccore.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <windows.h>

namespace
{

// The visible dialog windows (class #32770) of this process.
QList<HWND> dialogWindows()
{
    QList<HWND> found;
    ::EnumWindows(
        [](HWND window, LPARAM list) -> BOOL {
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            wchar_t name[16] = {};
            ::GetClassNameW(window, name, 16);
            if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window) &&
                QString::fromWCharArray(name) == QLatin1String("#32770"))
                reinterpret_cast<QList<HWND>*>(list)->append(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The first edit control inside `window`, at any depth: the file name box of the dialog.
HWND firstEdit(HWND window)
{
    HWND edit = nullptr;
    ::EnumChildWindows(
        window,
        [](HWND child, LPARAM result) -> BOOL {
            wchar_t name[16] = {};
            ::GetClassNameW(child, name, 16);
            if (QString::fromWCharArray(name).compare(QLatin1String("Edit"), Qt::CaseInsensitive) != 0)
                return TRUE;
            *reinterpret_cast<HWND*>(result) = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&edit));
    return edit;
}

} // namespace

class TestFindDialogWin : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::unique_ptr<TForm1> m_form;

    // Clicks Find and, once Windows' dialog shows, hands it to `answer`. Returns whether one showed.
    bool clickFind(const std::function<void(HWND)>& answer)
    {
        bool shown = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            const QList<HWND> dialogs = dialogWindows();
            if (dialogs.isEmpty() || shown)
                return;
            shown = true;
            poll.stop();
            answer(dialogs.constFirst());
        });
        poll.start(50);
        // Give up after a while, so that a dialog that never comes, or Qt's own, does not hang the test.
        QTimer::singleShot(20000, this, [&] {
            for (HWND dialog : dialogWindows())
                ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                modal->reject();
        });
        QTest::mouseClick(m_form->Button5, Qt::LeftButton);
        return shown;
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("windows"))
            QSKIP("needs the windows platform (run with an X display, WINEQT_QPA_PLATFORM unset)");
        QVERIFY(m_tmp.isValid());
        m_form = makeTestForm();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }

    void cleanupTestCase() { m_form.reset(); }

    void cancelChangesNothing()
    {
        const QString before = QStringLiteral("C:\\Games\\Warcraft III\\war3.exe");
        m_form->wc3path->setText(before);
        const bool shown = clickFind([](HWND dialog) { ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
        QVERIFY2(shown, "no dialog window of Windows' own showed");
        QCOMPARE(m_form->wc3path->text(), before);
        // Qt's own dialog was never built.
        auto* od = m_form->findChild<QFileDialog*>(QStringLiteral("od"));
        QVERIFY(od);
        QVERIFY(!od->findChild<QDialogButtonBox*>());
    }

    void typedNameAndOpenSetTheFullPath()
    {
        const QString folder = m_tmp.filePath(QStringLiteral("Warcraft III"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = QDir::toNativeSeparators(folder + QStringLiteral("/war3.exe"));
        QFile game(file);
        QVERIFY(game.open(QIODevice::WriteOnly));
        game.close();
        m_form->wc3path->setText(QStringLiteral("C:\\old\\text.exe"));
        bool typed = false;
        const bool shown = clickFind([&](HWND dialog) {
            if (HWND edit = firstEdit(dialog)) {
                ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(file.toStdWString().c_str()));
                typed = true;
                ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            } else {
                ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            }
        });
        QVERIFY(shown);
        QVERIFY2(typed, "the dialog has no file name box");
        QCOMPARE(m_form->wc3path->text().toLower(), file.toLower());
    }
};

BRINDOCK_GUI_TEST_MAIN(TestFindDialogWin)
#include "test_find_dialog_win.moc"
