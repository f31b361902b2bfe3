// Icon sets and the combo box drop-down fix.
#include "ui/ComboBoxDropFix.h"
#include "ui/IconSets.h"

#include <QApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

TEST(IconSets, BothSetsHoldEveryIndexTheViewerUses)
{
    // For both sets, every index the viewer uses (0 to 21) gives an icon that renders at 24×24.
    // IconCount is one past the end and gives a null icon.
    for (ui::IconSet set : {ui::IconSet::MustHave, ui::IconSet::Tango}) {
        for (int i = 0; i <= 21; ++i) {
            const QIcon icon = ui::Icon(set, i);
            ASSERT_FALSE(icon.isNull()) << ui::IconSetName(set).toStdString() << " " << i;
            EXPECT_FALSE(icon.pixmap(24, 24).isNull());
        }
        EXPECT_TRUE(ui::Icon(set, ui::IconCount(set)).isNull());
    }
    EXPECT_EQ(ui::IconCount(ui::IconSet::Tango), 27);
    // Only 1 selects Tango; 0 and an out-of-range value like 7 both fall back to MustHave.
    EXPECT_EQ(ui::IconSetFromSetting(1), ui::IconSet::Tango);
    EXPECT_EQ(ui::IconSetFromSetting(0), ui::IconSet::MustHave);
    EXPECT_EQ(ui::IconSetFromSetting(7), ui::IconSet::MustHave);
    EXPECT_EQ(ui::IconSetName(ui::IconSet::MustHave), "Must Have Icons");
    EXPECT_EQ(ui::IconSetName(ui::IconSet::Tango), "Tango Icons");
    // The two sets really differ.
    EXPECT_NE(ui::Icon(ui::IconSet::MustHave, 14).pixmap(24, 24).toImage(),
              ui::Icon(ui::IconSet::Tango, 14).pixmap(24, 24).toImage());
}

TEST(IconSets, Sizes)
{
    // Toolbar icons scale 24 by dpi/96, so 144 dpi gives 36. For menus, 0 or below means no icons,
    // 1 gives 24 even at 144 dpi, and another positive size such as 20 is used as given.
    EXPECT_EQ(ui::ToolbarIconSize(96), 24);
    EXPECT_EQ(ui::ToolbarIconSize(144), 36);
    EXPECT_EQ(ui::MenuIconSize(0, 144), 0);
    EXPECT_EQ(ui::MenuIconSize(-3, 96), 0);
    EXPECT_EQ(ui::MenuIconSize(1, 144), 24);
    EXPECT_EQ(ui::MenuIconSize(20, 144), 20);
}

TEST(ComboBoxDropFix, ListIsWideEnoughForTheLongestItem)
{
    ui::TComboBox combo;
    combo.resize(80, 24);
    combo.addItems({"short", "a considerably longer item than the box is wide"});
    const int text = QFontMetrics(combo.font()).horizontalAdvance("a considerably longer item than the box is wide");
    // When the longest item is wider than the box, the list is at least that text's width plus 5.
    EXPECT_GE(combo.DropDownWidth(), text + 5);

    ui::TComboBox narrow;
    narrow.resize(300, 24);
    narrow.addItems({"a", "b"});
    // When every item fits, the list is exactly as wide as the box.
    EXPECT_EQ(narrow.DropDownWidth(), 300);

    // More items than the list shows: room for the scroll bar as well.
    ui::TComboBox many;
    many.resize(10, 24);
    for (int i = 0; i < 40; ++i)
        many.addItem("item");
    ui::TComboBox few;
    few.resize(10, 24);
    few.addItem("item");
    // 40 items exceed what the list shows, so a scroll bar is needed and the list gets wider than
    // with a single item.
    EXPECT_GT(many.DropDownWidth(), few.DropDownWidth());
}

int main(int argc, char** argv)
{
    // The offscreen platform is chosen before QApplication is built, so the widget and pixmap
    // tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
