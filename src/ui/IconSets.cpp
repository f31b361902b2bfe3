/*
 * Maps the ToolbarIcons setting to one of two icon sets, loads each set's icons from embedded Qt
 * resources on first request and caches them, and scales tool bar and menu icon sizes from 96 dpi.
 */
#include "IconSets.h"

#include <QDir>
#include <QHash>
#include <QMutex>

static void initIconResources()
{
    Q_INIT_RESOURCE(pixmere_icons);
}

namespace ui {

IconSet IconSetFromSetting(int toolbarIcons)
{
    return toolbarIcons == 1 ? IconSet::Tango : IconSet::MustHave;
}

QString IconSetName(IconSet set)
{
    return set == IconSet::Tango ? QStringLiteral("Tango Icons") : QStringLiteral("Must Have Icons");
}

int IconCount(IconSet set)
{
    return set == IconSet::Tango ? 27 : 22;
}

QIcon Icon(IconSet set, int index)
{
    static QMutex lock;
    static QHash<int, QIcon> cache;
    // One lock covers resource registration, look-up and insertion, so two callers cannot build
    // the same icon at once.
    QMutexLocker guard(&lock);
    static const bool ready = (initIconResources(), true);
    (void)ready;
    if (index < 0 || index >= IconCount(set))
        return {};
    // Tango indexes are offset by 1000 so the two sets' keys cannot collide, since indexes stay
    // below 27.
    const int key = (set == IconSet::Tango ? 1000 : 0) + index;
    auto it = cache.find(key);
    if (it != cache.end())
        return *it;
    QIcon icon;
    const QDir dir(QStringLiteral(":/pixmere/icons/%1/%2").arg(set == IconSet::Tango ? "tango" : "mh").arg(index));
    for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
        bool numeric = false;
        // A file named by a number, e.g. 32.png, becomes the 32×32 source; any other name is added
        // without a size.
        const int size = QFileInfo(file).baseName().toInt(&numeric);
        if (numeric)
            icon.addFile(dir.filePath(file), QSize(size, size));
        else
            icon.addFile(dir.filePath(file));   // scalable source
    }
    cache.insert(key, icon);
    return icon;
}

int ToolbarIconSize(int dpi)
{
    // Rounded to nearest: at 144 dpi, (3456 + 48) / 96 = 36.
    return (24 * dpi + 48) / 96;
}

int MenuIconSize(int menuIconsSize, int dpi)
{
    if (menuIconsSize < 1)
        return 0;
    if (menuIconsSize == 1)
        return (16 * dpi + 48) / 96;
    return menuIconsSize;
}

} // namespace ui
