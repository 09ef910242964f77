#pragma once

#include <QLabel>

// A picture that reacts to a click.
class TImage : public QLabel
{
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr) : QLabel(parent) {}

signals:
    void OnClick();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
