#pragma once
// The two icon sets of the tool bar and the pop-up menu. Both hold the same
// commands at the same indexes, so a button keeps its meaning in either set.
#include <QIcon>
#include <QString>

namespace ui {

enum class IconSet { MustHave, Tango };

// ToolbarIcons 1 selects the Tango set; every other value the other one.
IconSet IconSetFromSetting(int toolbarIcons);
QString IconSetName(IconSet set);   // as the user sees it
int IconCount(IconSet set);         // 22 and 27

// The icon at an index, with every source size of the set; an empty icon for
// an index the set does not have.
QIcon Icon(IconSet set, int index);

// Tool bar icons are 24 pixels at 96 pixels per inch.
int ToolbarIconSize(int dpi);
// Menu icons: none for MenuIconsSize below 1, 16 pixels at 96 dpi for 1, else the size given.
int MenuIconSize(int menuIconsSize, int dpi);

} // namespace ui
