// The relay's kilobyte box: its text is the newest value at once, it is drawn at most every 50 ms
// however fast the value changes, the last value always reaches the screen, and it looks and copies
// like the read-only edit boxes beside it.
#include "form_fixture.h"
#include "mainwin/controls/counter_edit.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

namespace
{
// Records the text the box has each time it is drawn.
class PaintRecorder : public QObject
{
public:
    explicit PaintRecorder(brindock::CounterEdit* box) : m_box(box) { box->installEventFilter(this); }
    QStringList painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_box && event->type() == QEvent::Paint)
            painted.append(m_box->text());
        return false;
    }

private:
    brindock::CounterEdit* m_box;
};

int timesLaidOut = 0;
QString countedNumber(double value)
{
    ++timesLaidOut;
    return QString::number(value);
}
} // namespace

class TestCounterEdit : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        form = makeTestForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() { form.reset(); }

    void aStreamOfValuesIsDrawnAtMostEvery50Ms();
    void theLastValueIsDrawnWhenTheStreamStops();
    void aNumberIsLaidOutOnlyWhenItIsShown();
    void looksLikeAReadOnlyLineEdit_data();
    void looksLikeAReadOnlyLineEdit();
    void copiesItsText();

private:
    std::unique_ptr<TForm1> form;
};

void TestCounterEdit::aStreamOfValuesIsDrawnAtMostEvery50Ms()
{
    brindock::CounterEdit* box = form->kbm;
    QTRY_VERIFY(!box->visibleRegion().isEmpty());
    QTest::qWait(brindock::CounterEdit::kRepaintInterval * 2);
    PaintRecorder recorder(box);

    // One new value every pass of the loop for 400 ms, as a busy relay sets it.
    QElapsedTimer clock;
    clock.start();
    int values = 0;
    while (clock.elapsed() < 400) {
        const QString value = QString::number(++values);
        box->setText(value);
        QCOMPARE(box->text(), value);
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(values > 100, qPrintable(QString::number(values)));
    // At most one drawing per interval, plus the one a change starts at once.
    QVERIFY2(recorder.painted.size() <= elapsed / brindock::CounterEdit::kRepaintInterval + 2,
             qPrintable(QStringLiteral("%1 drawings in %2 ms").arg(recorder.painted.size()).arg(elapsed)));
    // But it is drawn while the values keep coming, not only once they stop.
    QVERIFY2(recorder.painted.size() >= 4, qPrintable(recorder.painted.join(u' ')));
}

void TestCounterEdit::theLastValueIsDrawnWhenTheStreamStops()
{
    brindock::CounterEdit* box = form->kbm;
    PaintRecorder recorder(box);
    for (int i = 1; i <= 1000; ++i)
        box->setText(QString::number(i));
    QTRY_COMPARE(recorder.painted.value(recorder.painted.size() - 1), QStringLiteral("1000"));

    // A value set right after a drawing, inside the interval, still gets there.
    box->setText(QStringLiteral("1000.5"));
    QTRY_COMPARE(recorder.painted.value(recorder.painted.size() - 1), QStringLiteral("1000.5"));
    box->setText(QStringLiteral("1001"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.painted.value(recorder.painted.size() - 1), QStringLiteral("1001"),
                              brindock::CounterEdit::kRepaintInterval * 4);
    // Setting the text it already has draws nothing.
    const auto drawings = recorder.painted.size();
    box->setText(QStringLiteral("1001"));
    QTest::qWait(brindock::CounterEdit::kRepaintInterval * 3);
    QCOMPARE(recorder.painted.size(), drawings);
}

// A relay sets its total for every message; only the values drawn, read or copied become text.
void TestCounterEdit::aNumberIsLaidOutOnlyWhenItIsShown()
{
    brindock::CounterEdit* box = form->kbm;
    QTRY_VERIFY(!box->visibleRegion().isEmpty());
    PaintRecorder recorder(box);
    timesLaidOut = 0;
    for (int i = 1; i <= 1000; ++i)
        box->setValue(i, countedNumber);
    QCOMPARE(timesLaidOut, 0);
    QTRY_COMPARE(recorder.painted.value(recorder.painted.size() - 1), QStringLiteral("1000"));
    QCOMPARE(timesLaidOut, 1);
    QCOMPARE(box->text(), QStringLiteral("1000"));
    QCOMPARE(timesLaidOut, 1);

    // The value it already has draws nothing; a text set afterwards replaces the value.
    const auto drawings = recorder.painted.size();
    box->setValue(1000, countedNumber);
    QTest::qWait(brindock::CounterEdit::kRepaintInterval * 3);
    QCOMPARE(recorder.painted.size(), drawings);
    box->setValue(1000.5, countedNumber);
    box->setText(QStringLiteral("7"));
    QCOMPARE(box->text(), QStringLiteral("7"));
    QTRY_COMPARE(recorder.painted.value(recorder.painted.size() - 1), QStringLiteral("7"));

    // A value set while the box is hidden is the one it copies.
    box->hide();
    box->setValue(2.5, countedNumber);
    box->show();
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    QTest::keySequence(box, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("2.5"));
}

void TestCounterEdit::looksLikeAReadOnlyLineEdit_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("whole") << QStringLiteral("131072");
    QTest::newRow("fraction") << QStringLiteral("1.5009765625");
    QTest::newRow("longer than the box") << QStringLiteral("123456789012.345");
}

void TestCounterEdit::looksLikeAReadOnlyLineEdit()
{
    QFETCH(QString, text);
    brindock::CounterEdit* box = form->kbm;
    auto* edit = new QLineEdit(box->parentWidget());
    edit->setGeometry(box->geometry().translated(0, 0));
    edit->setFont(box->font());
    edit->setPalette(box->palette());
    edit->setReadOnly(true);
    edit->setText(text);
    box->setText(text);
    const QImage drawn = box->grab().toImage();
    const QImage expected = edit->grab().toImage();
    delete edit;
    if (drawn != expected) {
        drawn.save(QStringLiteral("counter-edit-drawn.png"));
        expected.save(QStringLiteral("counter-edit-expected.png"));
    }
    QCOMPARE(drawn, expected);
}

void TestCounterEdit::copiesItsText()
{
    brindock::CounterEdit* box = form->kbm;
    box->setText(QStringLiteral("2.5009765625"));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    QTest::keySequence(box, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("2.5009765625"));
}

BRINDOCK_GUI_TEST_MAIN(TestCounterEdit)
#include "test_counter_edit.moc"
