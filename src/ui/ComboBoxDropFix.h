#pragma once
// A combo box whose drop-down list is wide enough for its longest item.
#include <QComboBox>

namespace ui {

class TComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    // The width the list gets when it opens.
    int DropDownWidth() const;
    void AdjustDropDown();

protected:
    void showPopup() override;
};

} // namespace ui
