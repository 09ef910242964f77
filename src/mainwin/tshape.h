#pragma once

#include "mainwin/tcolor.h"

#include <QWidget>
#include <functional>

// A filled rectangle with an outline: the LEDs of the main window and the legend of Help.
class TShape : public QWidget
{
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr, TColor brush = TColor::clRed, bool outline = true);

    TColor brushColor() const { return m_brush; }
    void setBrushColor(TColor color);
    // The hint is made by source each time it is about to show, so it tells how things are then.
    void setHintSource(std::function<QString()> source) { m_hintSource = std::move(source); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TColor m_brush;
    bool m_outline;
    std::function<QString()> m_hintSource;
};
