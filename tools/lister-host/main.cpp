// pixmere-lister: shows a file through a Lister plug-in, stand-alone or in a
// Quick View panel, for people and for tests.
#include "ListerHost.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <functional>

using namespace listerhost;

namespace {

// "Ctrl+R", "N", "Esc", "PgDown", ... as key code and modifiers.
bool parseKey(const QString& name, int& key, Qt::KeyboardModifiers& mods, QString& text)
{
    // Works on a copy so the caller's name stays as given for the "press" record and the error
    // message.
    QString n = name;
    n.replace(QStringLiteral("PgDown"), QStringLiteral("PgDown"));
    // PortableText reads the English names the --keys help lists, such as "Ctrl+R" or "Esc"; an
    // unparsable name gives an empty sequence and the key is reported as unknown.
    const QKeySequence seq = QKeySequence::fromString(n, QKeySequence::PortableText);
    if (seq.isEmpty())
        return false;
    // Only the first chord counts, so "Ctrl+R, N" yields just Ctrl+R.
    const int combined = seq[0];
    // Splits the combined value into the bare key and its modifiers, e.g. "Ctrl+R" gives Qt::Key_R
    // with ControlModifier.
    key = combined & ~int(Qt::KeyboardModifierMask);
    mods = Qt::KeyboardModifiers(combined & int(Qt::KeyboardModifierMask));
    text.clear();
    // Printable ASCII keys without Ctrl or Alt also carry text, as a real key press would; Qt's
    // letter key codes are upper case, so "N" yields text "n" and "Shift+N" yields "N".
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        const QChar c{char16_t(key)};
        text = (mods & Qt::ShiftModifier) ? QString(c) : QString(c).toLower();
    }
    // A sequence of bare modifiers leaves key at zero and is rejected.
    return key != 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pixmere-lister"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows an image through the Pixmere Lister plug-in."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The file to show."));
    QCommandLineOption pluginOpt(QStringLiteral("wlx"), QStringLiteral("Plug-in library to load."),
                                 QStringLiteral("path"), QStringLiteral(PIXMERE_DEFAULT_PLUGIN));
    QCommandLineOption quickOpt(QStringLiteral("quick-view"), QStringLiteral("Show it in a Quick View panel."));
    QCommandLineOption shotOpt(QStringLiteral("screenshot"),
                               QStringLiteral("Save a picture of the window, then exit."), QStringLiteral("png"));
    QCommandLineOption delayOpt(QStringLiteral("delay"), QStringLiteral("Milliseconds to wait before each key and the screenshot."),
                                QStringLiteral("ms"), QStringLiteral("400"));
    QCommandLineOption keysOpt(QStringLiteral("keys"), QStringLiteral("Keys to press, comma separated (N,Space,Ctrl+R,Esc)."),
                               QStringLiteral("list"));
    QCommandLineOption recordOpt(QStringLiteral("record"), QStringLiteral("Write every host operation to this file."),
                                 QStringLiteral("file"));
    QCommandLineOption flagsOpt(QStringLiteral("flags"), QStringLiteral("Show flags passed to ListLoadW."),
                                QStringLiteral("n"), QStringLiteral("98"));
    QCommandLineOption sizeOpt(QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                               QStringLiteral("1024x768"));
    QCommandLineOption posOpt(QStringLiteral("position"), QStringLiteral("Window position."), QStringLiteral("X,Y"));
    QCommandLineOption maxOpt(QStringLiteral("maximized"), QStringLiteral("Show the window maximised."));
    QCommandLineOption logWindowOpt(QStringLiteral("log-window"),
                                    QStringLiteral("Record the window's placement, state and bars before each key and after the last."));
    QCommandLineOption exitOpt(QStringLiteral("exit-after"), QStringLiteral("Quit after this many milliseconds."),
                               QStringLiteral("ms"));
    QCommandLineOption triggerOpt(QStringLiteral("trigger"),
                                  QStringLiteral("Menu commands of the plug-in to run by object name, comma separated (for screenshots)."),
                                  QStringLiteral("names"));
    QCommandLineOption detectOpt(QStringLiteral("detect-string"), QStringLiteral("Print the plug-in's detect string and exit."));
    parser.addOptions({pluginOpt, quickOpt, shotOpt, delayOpt, keysOpt, recordOpt, flagsOpt, sizeOpt, posOpt, maxOpt,
                       logWindowOpt, exitOpt, detectOpt, triggerOpt});
    parser.process(app);

    PluginApi api;
    QString error;
    // The plug-in is loaded before the file argument is checked, so --detect-string works without
    // a file; a failed load exits with code 3.
    if (!api.load(parser.value(pluginOpt), error)) {
        std::fprintf(stderr, "pixmere-lister: cannot load the plug-in: %s\n", qPrintable(error));
        return 3;
    }
    if (parser.isSet(detectOpt)) {
        // Zeroed so that an empty line is printed when the plug-in has no ListGetDetectString.
        char detect[2048] = {};
        if (api.ListGetDetectString)
            api.ListGetDetectString(detect, sizeof detect);
        std::printf("%s\n", detect);
        return 0;
    }

    if (parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "pixmere-lister: no file given\n");
        return 2;
    }
    const QString file = parser.positionalArguments().first();

    Recorder recorder;
    if (parser.isSet(recordOpt))
        recorder.open(parser.value(recordOpt));

    // A non-numeric --flags value turns into 0.
    Host host(api, parser.isSet(quickOpt), parser.value(flagsOpt).toInt(), &recorder);
    // "1024x768" gives 1024 and 768; any other number of parts leaves the size alone.
    const QStringList size = parser.value(sizeOpt).split(QLatin1Char('x'));
    if (size.size() == 2)
        host.window()->resize(size[0].toInt(), size[1].toInt());
    // Without --position the value is empty, which splits into one part, so the window is not
    // moved.
    const QStringList pos = parser.value(posOpt).split(QLatin1Char(','));
    if (pos.size() == 2)
        host.window()->move(pos[0].toInt(), pos[1].toInt());
    if (parser.isSet(maxOpt))
        host.window()->showMaximized();
    else
        host.window()->show();
    // The file is opened only after the window is shown; a failed open still runs the keys and
    // screenshot but ends with exit code 1.
    const bool shown = host.open(file);

    const int delay = parser.value(delayOpt).toInt();
    QStringList keys;
    if (parser.isSet(keysOpt))
        keys = parser.value(keysOpt).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString shot = parser.value(shotOpt);
    int exitCode = shown ? 0 : 1;

    // Keys and the screenshot run one after another, each after the delay.
    QStringList steps = keys;
    const bool logWindow = parser.isSet(logWindowOpt);
    // Declared before it is assigned so the lambda can capture itself by reference and schedule
    // itself again.
    std::function<void()> runNext;
    // Each run logs the window if asked, then handles exactly one key; once the keys are used up
    // it takes the screenshot and quits. With no screenshot the last run returns without quitting,
    // leaving the app to --exit-after or the user.
    runNext = [&] {
        if (logWindow)
            recorder.write(host.windowReport());
        if (!steps.isEmpty()) {
            const QString name = steps.takeFirst();
            int key = 0;
            Qt::KeyboardModifiers mods;
            QString text;
            if (parseKey(name, key, mods, text)) {
                // As if the user had clicked into the viewer first (Quick View
                // leaves the focus in the file panel).
                QWidget* target = QApplication::focusWidget();
                QWidget* plugin = host.pluginWindow();
                // Focus outside the plug-in window, or none at all, is sent to the plug-in's focus
                // proxy or the plug-in window itself.
                if (plugin && (!target || !plugin->isAncestorOf(target)))
                    target = plugin->focusProxy() ? plugin->focusProxy() : plugin;
                // Only when there is neither a focused widget nor a plug-in window does the host's
                // viewport get the key.
                if (!target)
                    target = host.viewport();
                recorder.write(QStringLiteral("press %1").arg(name));
                QKeyEvent press(QEvent::KeyPress, key, mods, text);
                QKeyEvent release(QEvent::KeyRelease, key, mods, text);
                // sendEvent delivers at once, so the plug-in has handled both press and release
                // before the next step is scheduled.
                QApplication::sendEvent(target, &press);
                QApplication::sendEvent(target, &release);
            } else {
                std::fprintf(stderr, "pixmere-lister: unknown key %s\n", qPrintable(name));
            }
            // Scheduled even after an unknown key, so the remaining keys still run.
            QTimer::singleShot(delay, runNext);
            return;
        }
        if (!shot.isEmpty()) {
            // A hidden window is not grabbed; the app then quits without a picture and without an
            // error code.
            if (QWidget* w = host.window(); w && w->isVisible()) {
                if (!w->grab().save(shot)) {
                    std::fprintf(stderr, "pixmere-lister: cannot write %s\n", qPrintable(shot));
                    exitCode = 4;
                } else {
                    std::printf("%s\n", qPrintable(QFileInfo(shot).absoluteFilePath()));
                }
            }
            QApplication::quit();
        }
    };
    // Triggers run once, synchronously, right after opening and before the first key step.
    if (parser.isSet(triggerOpt) && host.pluginWindow()) {
        for (const QString& name : parser.value(triggerOpt).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // findChild searches the plug-in window's whole child tree for an action with this
            // object name.
            if (auto* action = host.pluginWindow()->findChild<QAction*>(name)) {
                recorder.write(QStringLiteral("trigger %1").arg(name));
                action->trigger();
            } else {
                std::fprintf(stderr, "pixmere-lister: no command %s\n", qPrintable(name));
            }
        }
    }
    // With neither keys nor a screenshot, runNext never runs, so --log-window records nothing.
    if (!keys.isEmpty() || !shot.isEmpty())
        QTimer::singleShot(delay, runNext);
    if (parser.isSet(exitOpt))
        QTimer::singleShot(parser.value(exitOpt).toInt(), &app, &QApplication::quit);

    app.exec();
    recorder.write(QStringLiteral("exit"));
    // Holds 0, 1 for a failed open, or 4 when the screenshot could not be written.
    return exitCode;
}
