#include "mainwin/error_boxes.h"

#include "base/error_report.h"

#include <QApplication>
#include <QMessageBox>

namespace brindock
{
namespace
{

class MessageErrorBoxes final : public ErrorBoxes
{
public:
    bool canShow() const override
    {
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    }

    QObject* open(const QString& title, const QString& message) override
    {
        auto* box = new QMessageBox(QMessageBox::Critical, title, message, QMessageBox::Ok);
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

void installErrorBoxes()
{
    static MessageErrorBoxes boxes;
    ErrorReport::setBoxes(&boxes);
}

} // namespace brindock
