#pragma once

#include "mainwin/controls/qt_color.h"

#include <QWidget>
#include <functional>

namespace brindock
{

// A filled rectangle with an outline: the LEDs of the main window and the legend of Help.
class Led : public QWidget
{
    Q_OBJECT
public:
    explicit Led(QWidget* parent = nullptr, NamedColor brush = NamedColor::clRed, bool outline = true);

    NamedColor brushColor() const { return m_brush; }
    void setBrushColor(NamedColor color);
    // The hint is made by source each time it is about to show, so it tells how things are then.
    void setHintSource(std::function<QString()> source) { m_hintSource = std::move(source); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    NamedColor m_brush;
    bool m_outline;
    std::function<QString()> m_hintSource;
};

} // namespace brindock
