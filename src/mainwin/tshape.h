#pragma once

#include "mainwin/tcolor.h"

#include <QWidget>

// A filled rectangle with an outline: the LEDs of the main window and the legend of Help.
class TShape : public QWidget
{
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr, TColor brush = TColor::clRed, bool outline = true);

    TColor brushColor() const { return m_brush; }
    void setBrushColor(TColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TColor m_brush;
    bool m_outline;
};
