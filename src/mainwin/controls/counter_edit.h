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
// change, which took longer than relaying the message that changed it. A number set with `setValue`
// is not even written out until its text is read or drawn: formatting it took a relayed message's
// handler a third as long again as its send.
class CounterEdit : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRepaintInterval = 50;

    explicit CounterEdit(QWidget* parent = nullptr);

    // Lays a number out as text; the box calls it only for the newest value, when it is needed.
    using Format = QString (*)(double);

    QString text() const;
    void setText(const QString& text);
    void setValue(double value, Format format);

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

    // The latest value set and its format (none after setText), and whether m_text is its text yet.
    double m_value = 0.0;
    Format m_format = nullptr;
    mutable bool m_textLaidOut = true;
    mutable QString m_text;
    bool m_paintDue = false;
    QBasicTimer m_repaintTimer;
    QElapsedTimer m_sinceLastPaint;
};

} // namespace brindock
