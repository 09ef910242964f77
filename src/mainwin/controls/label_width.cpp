#include "mainwin/controls/label_width.h"

#include <QLayout>
#include <QPointer>

namespace brindock
{
namespace
{

// A layout that places nothing. It is here because a label whose text changes tells its parent's
// layout at once (QWidget::updateGeometry), which is the one moment to fit the label to its text.
class FitLabelLayout : public QLayout
{
public:
    FitLabelLayout(QWidget* parent, QLabel* label)
        : QLayout(parent), m_label(label), m_minWidth(label->width())
    {
        setContentsMargins(0, 0, 0, 0);
        setSizeConstraint(QLayout::SetNoConstraint);
    }

    void addItem(QLayoutItem* item) override { delete item; }
    int count() const override { return 0; }
    QLayoutItem* itemAt(int) const override { return nullptr; }
    QLayoutItem* takeAt(int) override { return nullptr; }
    QSize sizeHint() const override { return {}; }

    void invalidate() override
    {
        QLayout::invalidate();
        fit();
    }

    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        fit();
    }

private:
    void fit()
    {
        if (!m_label)
            return;
        const int textWidth = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 1;
        const int width = std::max(m_minWidth, textWidth);
        if (width != m_label->width())
            m_label->resize(width, m_label->height());
    }

    QPointer<QLabel> m_label;
    int m_minWidth;
};

} // namespace

void keepWidthWithText(QLabel* label)
{
    new FitLabelLayout(label->parentWidget(), label);
}

} // namespace brindock
