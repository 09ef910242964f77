// Starting the game from the window.
#include "game/launch.h"
#include "game/launch_dialogs.h"
#include "mainwin/lccore.h"

#include <QDir>
#include <QFileDialog>
#include <QScopeGuard>

void TForm1::Image1Click()
{
    const QString path = wc3path->text();
    if (const auto file = brindock::existingGameFile(path, options().winePrefix)) {
        brindock::startGameFile(path, *file, options(), this);
        return;
    }
    const QString fallback = QStringLiteral("war3.exe");
    if (const auto file = brindock::existingGameFile(fallback, options().winePrefix)) {
        brindock::startGameFile(fallback, *file, options(), this);
        return;
    }
    brindock::showGameFileMissing();
    // The box had no owner: take the window back before the focus goes to the path box.
    activateWindow();
    wc3path->setFocus();
}

void TForm1::Button5Click()
{
    findGameFile(this);
}

// Find, over `owner`: the one dialog (it opens where the player last looked) is lent to that window
// while it is open, so that no other window covers it.
bool TForm1::findGameFile(QWidget* owner)
{
    QFileDialog* od = brindock::gameFileDialog(this);
    const auto giveBack = qScopeGuard([this, od] {
        if (od->parentWidget() != this)
            od->setParent(this, od->windowFlags());
    });
    if (owner != this)
        od->setParent(owner, od->windowFlags());
    if (od->exec() != QDialog::Accepted)
        return false;
    const QStringList files = od->selectedFiles();
    if (files.isEmpty())
        return false;
    wc3path->setText(QDir::toNativeSeparators(files.constFirst()));
    return true;
}

void TForm1::startGameFrom(QWidget* owner)
{
    const bool found = brindock::existingGameFile(wc3path->text(), options().winePrefix) ||
                       brindock::existingGameFile(QStringLiteral("war3.exe"), options().winePrefix);
    if (!found) {
        addConsoleLine(
            QStringLiteral("No game file at the main window's Game path: choose the game in Find."));
        if (!findGameFile(owner))
            return;
    }
    Image1Click();
}
