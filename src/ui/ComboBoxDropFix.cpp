/*
 * Widens the drop-down list to fit its widest item text each time it opens: showPopup sets the
 * list's minimum width before the base class shows it.
 */
#include "ComboBoxDropFix.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStyle>

namespace ui {

int TComboBox::DropDownWidth() const
{
    const QFontMetrics fm(font());
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(itemText(i)));
    const int scroll = count() > maxVisibleItems() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) : 0;
    const int edges = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // Never narrower than the box; e.g. widest 180, scroll bar 16, frames 2 gives 203.
    return std::max(widest + scroll + edges + 5, width());
}

void TComboBox::AdjustDropDown()
{
    view()->setMinimumWidth(DropDownWidth());
}

void TComboBox::showPopup()
{
    AdjustDropDown();
    QComboBox::showPopup();
}

} // namespace ui
