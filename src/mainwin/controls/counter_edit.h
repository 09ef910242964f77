#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

namespace brindock
{

// A read-only edit box for a value that may change thousands of times a second, such as the relay's
// kilobyte counter. Setting the text only stores it: `text()` is the new value at once, and the box is
// drawn at most once every `kRepaintInterval` ms. A line edit lays its text out again on every
// change, which took longer than relaying the message that changed it.
class CounterEdit : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRepaintInterval = 50;

    explicit CounterEdit(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void scheduleRepaint();
    void paintSoon();
    void copyText() const;

    QString m_text;
    bool m_paintDue = false;
    QBasicTimer m_repaintTimer;
    QElapsedTimer m_sinceLastPaint;
};

} // namespace brindock
