#pragma once

#include <QLabel>

namespace brindock
{

// A picture that reacts to a click.
class ClickablePicture : public QLabel
{
    Q_OBJECT
public:
    explicit ClickablePicture(QWidget* parent = nullptr) : QLabel(parent) {}

signals:
    void OnClick();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace brindock
