#pragma once

#include <QDialog>

// The Help window: a few lines of help and the legend of the LEDs.
class THelpbox : public QDialog
{
    Q_OBJECT
public:
    explicit THelpbox(QWidget* parent = nullptr);
};
