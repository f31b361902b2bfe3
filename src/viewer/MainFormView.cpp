// View options of the form: tool bar side and visibility, the pop-up menus,
// the status bar's look, stay on top and translucency.
#include "MainForm.h"

#include "ui/IconSets.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace viewer {

namespace {

// Fixed colours that ApplyDarkMode puts on the window and button roles.
const QColor kDarkBackground(32, 32, 32);
const QColor kDarkText(220, 220, 220);

struct ButtonDef {
    const char* name;
    int icon;
};

} // namespace

// Finds an action among the form's descendants by the object name given in buildMenus or
// buildToolBar. findChild returns null when no name matches, and the callers below do not check
// for null.
QAction* TfmPixmereMain::action(const QString& objectName) const
{
    return findChild<QAction*>(objectName);
}

// Adds a menu entry and sets name as its object name, so action() can find it later. The entry's
// handler always runs through RunCommand.
QAction* TfmPixmereMain::addItem(QMenu* menu, const char* name, const QString& caption, std::function<void()> handler,
                                 const QString& shortcut, int icon)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    a->setParent(this);   // found by name from the form
    if (!shortcut.isEmpty()) {
        // A label only: the key map decides what keys do.
        a->setShortcut(QKeySequence(shortcut));
        a->setShortcutContext(Qt::WidgetShortcut);
    }
    // applyDisplaySettings reads iconIndex to pick the icon from the chosen set; a negative icon
    // leaves the property unset, so the entry gets no icon.
    if (icon >= 0)
        a->setProperty("iconIndex", icon);
    // The handler is copied into the lambda. Menu, tool bar and view commands all go through the
    // same RunCommand wrapper.
    connect(a, &QAction::triggered, this, [this, handler] { RunCommand(handler); });
    return a;
}

// The tool bar is fixed in place and its buttons have empty captions. Their icons come later from
// applyDisplaySettings, through the iconIndex property.
void TfmPixmereMain::buildToolBar()
{
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    // A right click on the bar opens popToolbar at the cursor. popToolbar is created in
    // buildMenus, which must have run before the first right click.
    ToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ToolBar, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popToolbar->popup(ToolBar->mapToGlobal(pos)); });
    auto button = [this](const char* name, int icon, std::function<void()> handler) {
        QAction* a = ToolBar->addAction(QString());
        a->setObjectName(QString::fromLatin1(name));
        a->setProperty("iconIndex", icon);
        connect(a, &QAction::triggered, this, [this, handler] { RunCommand(handler); });
        return a;
    };
    button("ToolButton1", 15, [this] { ToolButton1Click(); });
    button("ToolButton2", 14, [this] { ToolButton2Click(); });
    // The page buttons start disabled.
    button("tbPreviousPage", 13, [this] { tbNextPageClick(false); })->setEnabled(false);
    button("tbNextPage", 12, [this] { tbNextPageClick(true); })->setEnabled(false);
    button("ToolButton6", 6, [this] { mnImageReloadClick(); });
    button("ToolButton4", 2, [this] { ToolButton4Click(); });
    button("ToolButton7", 3, [this] { mnImageFitClick(); });
    button("ToolButton5", 4, [this] { ToolButton5Click(); });
}

void TfmPixmereMain::buildMenus()
{
    // popMain is the image view's context menu, connected at the end of this method.
    popMain = new QMenu(this);
    popMain->setObjectName(QStringLiteral("popMain"));
    QAction* icc = addItem(popMain, "mnImageApplyICCProfile", QStringLiteral("Apply ICC Profile"),
                           [this] { mnImageApplyICCProfileClick(); });
    // Its check mark is set from SetupData.ApplyICCProfile each time popMain opens.
    icc->setCheckable(true);
    addItem(popMain, "mnImageReload", QStringLiteral("Reload"), [this] { mnImageReloadClick(); },
            QStringLiteral("Ctrl+R"), 6);

    QMenu* smooth = popMain->addMenu(QStringLiteral("Smooth"));
    smooth->setObjectName(QStringLiteral("mnSmooth"));
    // The group makes the six filter entries exclusive, because QActionGroup is exclusive by
    // default.
    auto* smoothGroup = new QActionGroup(this);
    // Each entry pairs a caption with a filter tag. The tag goes to mnSmoothFastLinearClick and is
    // also stored as the action's data for the check-mark pass below.
    const struct {
        const char* name;
        const char* caption;
        int tag;
    } filters[] = {{"mnSmoothNone", "None", 0},          {"mnSmoothNearest", "Nearest", 7},
                   {"riangle1", "Triangle", 1},          {"mnSmoothFastLinear", "Fast Linear", 9},
                   {"mnSmoothLinear", "Linear", 8},      {"mnSmoothLanczos", "Lanczos3", 5}};
    for (const auto& f : filters) {
        const int tag = f.tag;
        // Each entry calls the same handler with its own tag, captured by value.
        QAction* a = addItem(smooth, f.name, QString::fromLatin1(f.caption), [this, tag] { mnSmoothFastLinearClick(tag); });
        a->setCheckable(true);
        a->setData(tag);
        smoothGroup->addAction(a);
    }
    // On opening, the entry whose tag equals RealZoomFilter is checked, so the mark follows the
    // filter the view reported rather than the last click.
    connect(smooth, &QMenu::aboutToShow, this, [this, smooth] {
        for (QAction* a : smooth->actions())
            a->setChecked(a->data().toInt() == RealZoomFilter);
    });

    QMenu* files = popMain->addMenu(QStringLiteral("File Operations"));
    files->setObjectName(QStringLiteral("mnFileOperations"));
    addItem(files, "mnGoToFileInTC", QStringLiteral("Go to File in TC"), [this] { mnGoToFileInTCClick(); });
    addItem(files, "mnGoToFile", QStringLiteral("Go to File by Index..."), [this] { mnGoToFileClick(); });

    // Keyboard modifiers are read when the command runs and passed on.
    addItem(popMain, "mnImageGotoPage", QStringLiteral("Go to Page..."),
            [this] { mnImageGotoPageClick(QGuiApplication::queryKeyboardModifiers()); });
    QAction* alpha = addItem(popMain, "mnEnableAlphaChannel", QStringLiteral("Enable Alpha Channel"),
                             [this] { mnEnableAlphaChannelClick(); }, QStringLiteral("A"));
    alpha->setCheckable(true);
    // It starts checked; popMainPopup resets it from mnEnableAlphaChannelChecked on each opening.
    alpha->setChecked(true);
    QAction* background = addItem(popMain, "mnChangeBackground", QStringLiteral("Change Window Background"),
                                  [this] { mnChangeBackgroundClick(); }, QStringLiteral("T"));
    background->setCheckable(true);
    QAction* full = addItem(popMain, "mnFullScreen", QStringLiteral("Full Screen"), [this] { mnFullScreenClick(); },
                            QStringLiteral("Alt+Return"));
    full->setCheckable(true);
    addItem(popMain, "mnImageFit", QStringLiteral("Fit Image"), [this] { mnImageFitClick(); }, QStringLiteral("F"), 3);
    addItem(popMain, "mnFitImageWidth", QStringLiteral("Fit Image Width"), [this] { mnFitImageWidthClick(); });
    addItem(popMain, "mnFitImageHeight", QStringLiteral("Fit Image Height"), [this] { mnFitImageHeightClick(); });
    // This entry has an empty handler: only its checked state matters, and ApplyPanAfterLoad reads
    // it.
    addItem(popMain, "mnFitImageWidthAfterLoad", QStringLiteral("Pan Image After Load"), [] {})->setCheckable(true);
    QAction* slide = addItem(popMain, "mnSlideShow", QStringLiteral("Slide Show"),
                             [this] { mnSlideShowClick(QGuiApplication::queryKeyboardModifiers()); },
                             QStringLiteral("NumLock"));
    slide->setCheckable(true);

    QMenu* setup = popMain->addMenu(QStringLiteral("Setup"));
    setup->setObjectName(QStringLiteral("mnSetup"));
    // Checkable entry in the Setup submenu, added without a shortcut or icon; mnSetupClick
    // refreshes the marks when the submenu opens.
    auto check = [&](const char* name, const char* caption, std::function<void()> handler) {
        QAction* a = addItem(setup, name, QString::fromLatin1(caption), std::move(handler));
        a->setCheckable(true);
        return a;
    };
    check("mnShowInfoLabel", "Show Info Label", [this] { mnShowInfoLabelClick(); });
    check("mnInfoLabelTransparent", "Info Label Transparent", [this] { mnInfoLabelTransparentClick(); });
    check("mnViewImageWithEffects", "View Image with Effects", [this] { mnViewImageWithEffectsClick(); });
    check("mnSetupToolbarVisible", "Toolbar Visible", [this] { mnToolbar_ToolbarVisibleClick(); });
    check("mnSetupShowRulers", "Show Rulers", [this] { mnSetupShowRulersClick(); });
    check("mnSetupShowImageButtons", "Show Buttons Over Image", [this] { mnSetupShowImageButtonsClick(); });
    check("mnSetupAllowSelect", "Allow Select", [this] { mnSetupAllowSelectClick(); });
    QAction* play = check("mnAnimation", "Play Animation", [this] { mnAnimationClick(); });
    // The F10 label is added afterwards because the check helper passes no shortcut.
    play->setShortcut(QKeySequence(QStringLiteral("F10")));
    play->setShortcutContext(Qt::WidgetShortcut);
    check("mnLoadAllPSDLayers", "Load All PSD Layers", [this] { mnLoadAllPSDLayersClick(); });
    check("mnNeedSomeTransparency", "Need Some Transparency", [this] { mnNeedSomeTransparencyClick(); });
    check("mnStayOnTop", "Stay on Top", [this] { mnStayOnTopClick(); });
    // Opening Setup runs mnSetupClick through RunCommand to refresh every check mark in the
    // submenu.
    connect(setup, &QMenu::aboutToShow, this, [this] { RunCommand([this] { mnSetupClick(); }); });

    addItem(popMain, "mnClose", QStringLiteral("Close"), [this] { mnCloseClick(); }, QStringLiteral("Esc"));
    // popMainPopup runs on each opening of the context menu to stop the slide show and sync the
    // marks.
    connect(popMain, &QMenu::aboutToShow, this, [this] { RunCommand([this] { popMainPopup(); }); });

    popToolbar = new QMenu(this);
    popToolbar->setObjectName(QStringLiteral("popToolbar"));
    auto* sides = new QActionGroup(this);
    // The codes are the values SetToolbarPosition takes: 0 left, 1 top, 2 right, 3 bottom. Each is
    // stored as the entry's data.
    const struct {
        const char* name;
        const char* caption;
        int code;
    } positions[] = {{"mnToolbarAlignLeft", "Left", 0}, {"mnToolbarAlignRight", "Right", 2},
                     {"mnToolbarAlignTop", "Top", 1},   {"mnToolbarAlignBottom", "Bottom", 3}};
    for (const auto& p : positions) {
        const int code = p.code;
        QAction* a = addItem(popToolbar, p.name, QString::fromLatin1(p.caption), [this, code] { SetToolbarPosition(code); });
        a->setCheckable(true);
        a->setData(code);
        sides->addAction(a);
    }
    popToolbar->addSeparator();
    QAction* visible = addItem(popToolbar, "mnToolbar_ToolbarVisible", QStringLiteral("Visible"),
                               [this] { mnToolbar_ToolbarVisibleClick(); });
    visible->setCheckable(true);
    // On opening, the side entry whose data equals toolbarPos_ is checked. Visible has no data, so
    // this pass skips it, and its mark is set from the bar's visibility instead.
    connect(popToolbar, &QMenu::aboutToShow, this, [this] {
        for (QAction* a : popToolbar->actions())
            if (a->isCheckable() && a->data().isValid())
                a->setChecked(a->data().toInt() == toolbarPos_);
        action(QStringLiteral("mnToolbar_ToolbarVisible"))->setChecked(!ToolBar->isHidden());
    });

    // A right click on the image opens popMain at the cursor.
    imgMain->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(imgMain, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popMain->popup(imgMain->mapToGlobal(pos)); });
}

void TfmPixmereMain::popMainPopup()
{
    // The slide show is stopped first, so the mnSlideShow mark shows the timer state after that
    // call.
    StopSlideShow();
    action(QStringLiteral("mnImageApplyICCProfile"))->setChecked(SetupData.ApplyICCProfile);
    action(QStringLiteral("mnSlideShow"))->setChecked(tmrSlideshow->isActive());
    // Go to Page is enabled only when the file holds more than one image.
    action(QStringLiteral("mnImageGotoPage"))->setEnabled(imgMain->IO.Params.ImageCount > 1);
    action(QStringLiteral("mnFullScreen"))->setChecked(mnFullScreenChecked);
    action(QStringLiteral("mnEnableAlphaChannel"))->setChecked(mnEnableAlphaChannelChecked);
    action(QStringLiteral("mnChangeBackground"))->setChecked(mnChangeBackgroundChecked);
}

void TfmPixmereMain::mnSetupClick()
{
    action(QStringLiteral("mnShowInfoLabel"))->setChecked(SetupData.ShowInfoLabel);
    QAction* top = action(QStringLiteral("mnStayOnTop"));
    // Stay on Top is enabled only in standalone lister mode, the same condition mnStayOnTopClick
    // checks.
    top->setEnabled(lister_.IsStandaloneLister());
    top->setChecked(StayOnTop);
    action(QStringLiteral("mnSetupToolbarVisible"))->setChecked(!ToolBar->isHidden());
    action(QStringLiteral("mnInfoLabelTransparent"))->setChecked(SetupData.InfoLabelTransparent);
    action(QStringLiteral("mnViewImageWithEffects"))->setChecked(SetupData.ViewImageWithEffects);
    QAction* play = action(QStringLiteral("mnAnimation"));
    play->setChecked(imgMain->Playing());
    // Play Animation is visible only when Shift is held as the submenu opens, or while an
    // animation is playing.
    play->setVisible((QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) || imgMain->Playing());
    action(QStringLiteral("mnLoadAllPSDLayers"))->setChecked(SetupData.LoadAllPSDLayers);
    action(QStringLiteral("mnSetupShowRulers"))->setChecked(imgMain->ShowRulers() != 0);
    action(QStringLiteral("mnSetupShowImageButtons"))->setChecked(imgMain->ShowButtons() != 0);
    action(QStringLiteral("mnSetupAllowSelect"))->setChecked(mnSetupAllowSelectChecked);
    action(QStringLiteral("mnNeedSomeTransparency"))->setChecked(transparent_);
}

// ---- settings applied to the display ----

void TfmPixmereMain::applyDisplaySettings(const settings::TSetupData& data)
{
    // In quick view, the separate quick-view tool bar settings are used.
    const bool visible = QuickView ? data.ToolbarQViewVisible : data.ToolbarVisible;
    ToolBar->setVisible(visible);
    SetToolbarPosition(QuickView ? data.ToolbarQViewPos : data.ToolbarPos);
    tmrSlideshow->setInterval(data.SlideShowInterval);
    imgMain->DelayZoomFilter = data.DelaySmoothing;
    imgMain->SetZoomFilter(imagekit::ResampleFilterFromOrdinal(data.AntialiasingFilter));
    // RealZoomFilter is read back from the view after setting, so the Smooth menu marks what the
    // view holds.
    RealZoomFilter = int(imgMain->ZoomFilter());

    const ui::IconSet set = ui::IconSetFromSetting(data.ToolbarIcons);
    // Tool bar icons are sized for StartingDPI, and each tool bar action gets its icon from the
    // chosen set by its iconIndex.
    const int size = ui::ToolbarIconSize(StartingDPI);
    ToolBar->setIconSize(QSize(size, size));
    for (QAction* a : ToolBar->actions())
        if (a->property("iconIndex").isValid())
            a->setIcon(ui::Icon(set, a->property("iconIndex").toInt()));
    const int menuSize = ui::MenuIconSize(data.MenuIconsSize, StartingDPI);
    // Menu actions with an iconIndex get icons only when the menu size is positive. Tool bar
    // actions are skipped because they were set above.
    for (QAction* a : findChildren<QAction*>()) {
        if (!a->property("iconIndex").isValid() || ToolBar->actions().contains(a))
            continue;
        a->setIcon(menuSize > 0 ? ui::Icon(set, a->property("iconIndex").toInt()) : QIcon());
        a->setIconVisibleInMenu(menuSize > 0);
    }
    // The icon size is applied to popMain through a style sheet, and cleared when menu icons are
    // off.
    if (menuSize > 0)
        popMain->setStyleSheet(QStringLiteral("QMenu { icon-size: %1px; }").arg(menuSize));
    else
        popMain->setStyleSheet(QString());
}

void TfmPixmereMain::SetToolbarPosition(int code)
{
    // Codes outside 0..3 fall back to 0, the left side.
    if (code < 0 || code > 3)
        code = 0;
    toolbarPos_ = code;
    // The code is saved to the quick-view or normal setting, depending on QuickView.
    if (QuickView)
        SetupData.ToolbarQViewPos = code;
    else
        SetupData.ToolbarPos = code;
    // The static_cast requires ScrollBox1's layout to be a QBoxLayout.
    auto* box = static_cast<QBoxLayout*>(ScrollBox1->layout());
    // Codes 1 and 3 give a horizontal bar with the layout stacked top to bottom; codes 0 and 2
    // give a vertical bar placed side by side.
    const bool horizontalBar = code == 1 || code == 3;
    ToolBar->setOrientation(horizontalBar ? Qt::Horizontal : Qt::Vertical);
    box->setDirection(horizontalBar ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // The bar is taken out and put back so it can change position. Codes 2 and 3 insert it at
    // index 1, after the other widget; for example, code 3 puts a horizontal bar at the bottom.
    box->removeWidget(ToolBar);
    box->insertWidget(code == 2 || code == 3 ? 1 : 0, ToolBar);
}

void TfmPixmereMain::mnToolbar_ToolbarVisibleClick()
{
    // Flips visibility, then saves the new state to the setting QuickView selects.
    ToolBar->setVisible(ToolBar->isHidden());
    if (QuickView)
        SetupData.ToolbarQViewVisible = !ToolBar->isHidden();
    else
        SetupData.ToolbarVisible = !ToolBar->isHidden();
}

void TfmPixmereMain::mnStayOnTopClick()
{
    // Only a standalone lister can stay on top.
    if (!lister_.IsStandaloneLister())
        return;
    // StayOnTop flips only when setTopmost reports success, so the flag stays in step with the
    // window.
    if (lister_.setTopmost(!StayOnTop))
        StayOnTop = !StayOnTop;
}

void TfmPixmereMain::mnNeedSomeTransparencyClick()
{
    // The flag flips first, then the lister is told the new state.
    transparent_ = !transparent_;
    lister_.setTranslucent(transparent_);
}

void TfmPixmereMain::mnSmoothFastLinearClick(int filter)
{
    imgMain->SetZoomFilter(imagekit::ResampleFilterFromOrdinal(filter));
    RealZoomFilter = int(imgMain->ZoomFilter());
    // The saved setting takes the filter the view reports, not the requested tag.
    SetupData.AntialiasingFilter = RealZoomFilter;
}

void TfmPixmereMain::mnShowInfoLabelClick()
{
    SetupData.ShowInfoLabel = !SetupData.ShowInfoLabel;
    // The view is repainted so the change to the label shows at once.
    imgMain->Update();
}

void TfmPixmereMain::mnInfoLabelTransparentClick()
{
    SetupData.InfoLabelTransparent = !SetupData.InfoLabelTransparent;
    imgMain->Update();
}

void TfmPixmereMain::mnViewImageWithEffectsClick()
{
    // Only the setting flips; nothing is redrawn here.
    SetupData.ViewImageWithEffects = !SetupData.ViewImageWithEffects;
}

void TfmPixmereMain::mnLoadAllPSDLayersClick()
{
    SetupData.LoadAllPSDLayers = !SetupData.LoadAllPSDLayers;
}

void TfmPixmereMain::mnImageApplyICCProfileClick()
{
    SetupData.ApplyICCProfile = !SetupData.ApplyICCProfile;
}

// ---- info label ----

QString TfmPixmereMain::InfoLabelText() const
{
    // The label's lines are the display name, the image info once LastOpenIsDone is set, and the
    // position text, joined with newlines.
    QStringList lines;
    lines << QString::fromStdString(DisplayName());
    if (LastOpenIsDone)
        lines << QString::fromStdString(BuildImageInfoText());
    lines << QString::fromStdString(PositionText());
    return lines.join(QLatin1Char('\n'));
}

void TfmPixmereMain::imgMainDrawBackBuffer(QPainter& painter)
{
    if (!SetupData.ShowInfoLabel)
        return;
    QFont font(QStringLiteral("Segoe UI"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    // The size scales from 16 pixels at 96 DPI: 144 DPI gives 24. It never goes below 8.
    font.setPixelSize(std::max(8, 16 * StartingDPI / 96));
    font.setStyleStrategy(SetupData.InfoLabelFontAntialias ? QFont::PreferAntialias : QFont::PreferDefault);
    // save and restore keep the font and pen changes from reaching later painting on this painter.
    painter.save();
    painter.setFont(font);
    // The text starts 5 pixels in from the left edge of the viewport.
    const QRect area = painter.viewport().adjusted(5, 0, 0, 0);
    const QString text = InfoLabelText();
    if (SetupData.InfoLabelTransparent) {
        // In transparent mode, a black copy offset one pixel right and down acts as a shadow under
        // the white text.
        painter.setPen(Qt::black);
        painter.drawText(area.translated(1, 1), Qt::AlignLeft | Qt::AlignTop, text);
    } else {
        // An opaque black box behind each line.
        const QFontMetrics fm(font);
        int y = area.top();
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            // Each box is as wide as that line's text and one font height tall, stacked from the
            // top of the area.
            painter.fillRect(QRect(area.left(), y, fm.horizontalAdvance(line), fm.height()), Qt::black);
            y += fm.height();
        }
    }
    // The white text is drawn in both modes, over the shadow or the boxes.
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop, text);
    painter.restore();
}

// ---- status bar ----

void TfmPixmereMain::AutoSizeStatusPanels(int index)
{
    // A negative index sizes every panel; otherwise only that panel is sized. Index 3 changes
    // nothing.
    const QFontMetrics fm(SB->font());
    for (int i = 0; i < 4; ++i) {
        if (index >= 0 && i != index)
            continue;
        // Text width plus 10 pixels; the last panel takes what is left.
        if (i < 3)
            panels_[i]->setMinimumWidth(fm.horizontalAdvance(panels_[i]->text()) + 10 +
                                        panels_[i]->contentsMargins().left() + panels_[i]->contentsMargins().right());
    }
}

void TfmPixmereMain::ApplyDarkMode(bool dark)
{
    QPalette pal = palette();
    // Dark mode sets four roles on a copy of the form's palette; light mode takes the application
    // palette whole.
    if (dark) {
        pal.setColor(QPalette::Window, kDarkBackground);
        pal.setColor(QPalette::WindowText, kDarkText);
        pal.setColor(QPalette::Button, kDarkBackground);
        pal.setColor(QPalette::ButtonText, kDarkText);
    } else {
        pal = QApplication::palette();
    }
    setPalette(pal);
    // Auto fill makes the form, the status bar and each panel paint the palette's background.
    setAutoFillBackground(true);
    SB->setPalette(pal);
    SB->setAutoFillBackground(true);
    for (QLabel* panel : panels_)
        panel->setPalette(pal);
}

} // namespace viewer
