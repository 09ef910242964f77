#include "game/launch_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace brindock
{

QFileDialog* gameFileDialog(QWidget* form)
{
    const QString name = QStringLiteral("od");
    if (auto* od = form->findChild<QFileDialog*>(name, Qt::FindDirectChildrenOnly))
        return od;
    auto* od = new QFileDialog(form);
    od->setObjectName(name);
    od->setAcceptMode(QFileDialog::AcceptOpen);
    od->setFileMode(QFileDialog::ExistingFile);
    return od;
}

void showGameFileMissing()
{
    // No parent: a box without one is centred on the screen and modal to the whole program.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Please enter the game filename (fullpath) to WC3:TFT and try again!!"),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("gameFileMissing"));
    box.exec();
}

} // namespace brindock
