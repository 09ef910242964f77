/*
 * Shows error reports as critical message boxes, through one static object handed to ErrorReport.
 * open() returns at once with a box that deletes itself when closed, while showAndWait() blocks
 * until it is answered.
 */
#include "mainwin/error_boxes.h"

#include "base/error_report.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace brindock
{
namespace
{

// Becomes null when the window is destroyed, so a later box simply has no parent.
QPointer<QWidget> g_owner;

class MessageErrorBoxes final : public ErrorBoxes
{
public:
    bool canShow() const override
    {
        // Message boxes are widgets and need a QApplication, not just a QCoreApplication.
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    }

    QObject* open(const QString& title, const QString& message) override
    {
        auto* box = new QMessageBox(QMessageBox::Critical, title, message, QMessageBox::Ok, g_owner.data());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->open();
        return box;
    }

    void showAndWait(const QString& title, const QString& message) override
    {
        QMessageBox::critical(nullptr, title, message);
    }
};

} // namespace

void setErrorBoxOwner(QWidget* window)
{
    g_owner = window;
}

void installErrorBoxes()
{
    static MessageErrorBoxes boxes;
    ErrorReport::setBoxes(&boxes);
}

} // namespace brindock
