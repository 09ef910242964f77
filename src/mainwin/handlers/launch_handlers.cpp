// Starting the game from the window.
#include "game/launch.h"
#include "game/launch_dialogs.h"
#include "mainwin/lccore.h"

#include <QDir>
#include <QFileDialog>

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
    QFileDialog* od = brindock::gameFileDialog(this);
    if (od->exec() != QDialog::Accepted)
        return;
    const QStringList files = od->selectedFiles();
    if (files.isEmpty())
        return;
    wc3path->setText(QDir::toNativeSeparators(files.constFirst()));
}
