// The folder list of the viewer: building it, stepping through it, and the
// "go to" commands.
#include "MainForm.h"

#include "Errors.h"
#include "imagekit/view/Transitions.h"
#include "platform/HostLaunch.h"

#include <QApplication>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <memory>
#include <random>

namespace viewer {

namespace {

// Duration in milliseconds of the effect when ShowNeighbourImage steps with a transition; swipes
// use their own shorter value.
constexpr int kStepTransitionMs = 600;

// Default prompt: a Qt text dialog seeded with value. The answer is written back only when the
// user confirms, so a cancel returns false and leaves value as it was.
bool defaultInputBox(QWidget* owner, const QString& title, const QString& prompt, QString& value)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, value, &ok);
    if (ok)
        value = answer;
    return ok;
}

// Function-local static holding the prompt function in use, set to the Qt dialog on first call.
// SetInputBox replaces it and InputBox calls through it.
TfmPixmereMain::InputBoxFn& inputBox()
{
    static TfmPixmereMain::InputBoxFn fn = defaultInputBox;
    return fn;
}

} // namespace

void TfmPixmereMain::SetInputBox(InputBoxFn fn)
{
    // An empty function puts the default dialog back, so InputBox never calls an empty function.
    inputBox() = fn ? std::move(fn) : InputBoxFn(defaultInputBox);
}

bool TfmPixmereMain::InputBox(QWidget* owner, const QString& title, const QString& prompt, QString& value)
{
    return inputBox()(owner, title, prompt, value);
}

void TfmPixmereMain::PopulateFilesList(const std::string& folder, bool sort)
{
    FilesList.Populate(folder, FirstFileExt, sort, sortOptions());
}

void TfmPixmereMain::ClearFilesList()
{
    FilesList.Clear();
}

void TfmPixmereMain::DeleteFileListEntry(int index)
{
    // Indexes outside 0..Count()-1 are ignored rather than passed to the list.
    if (index >= 0 && index < FilesList.Count())
        FilesList.Delete(index);
}

int TfmPixmereMain::PickTransition()
{
    // Fade-only mode always gives the fade; otherwise the effect is picked at random.
    if (SlideShowFadeOnly)
        return imagekit::transitions::kFadeOutIn;
    if (!TransitionRandom) {
        // The engine is built once, seeded from random_device, and shared through the captured
        // pointer; TransitionRandom(n) yields 0..n-1, for example 0..4 when n is 5.
        auto engine = std::make_shared<std::mt19937>(std::random_device{}());
        TransitionRandom = [engine](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(*engine)); };
    }
    return imagekit::transitions::PickRandom(TransitionRandom);
}

void TfmPixmereMain::ShowNeighbourImage(bool forward, bool force, bool withTransition, bool showTransitionName)
{
    const int count = FilesList.Count();
    // An empty list never steps. Without force, a one-file list does not step either; with force,
    // it reloads its only file.
    if ((!force && count < 2) || count == 0)
        return;
    // The index wraps at both ends: with count 5, forward from 4 gives 0 and backward from 0 gives
    // 4.
    if (forward)
        CurrentFileIndex = CurrentFileIndex + 1 >= count ? 0 : CurrentFileIndex + 1;
    else
        CurrentFileIndex = CurrentFileIndex - 1 < 0 ? count - 1 : CurrentFileIndex - 1;
    if (!withTransition) {
        LoadImageFile(FilesList[CurrentFileIndex], true);
        return;
    }
    // PrepareTransition is called before the load and RunTransition after it, so the effect is
    // picked and the file is loaded between the two calls.
    imgMain->PrepareTransition();
    const int effect = PickTransition();
    LoadImageFile(FilesList[CurrentFileIndex], true);
    // A load is never aborted half-way here, so the transition always runs;
    // a failed load fades into the empty view.
    if (showTransitionName)
        UpdateZoomPanel(true, QStringLiteral(" - ") + imagekit::transitions::Name(effect));
    imgMain->RunTransition(effect, kStepTransitionMs);
}

void TfmPixmereMain::mnGoToFileClick()
{
    // A running slide show is stopped before the prompt opens.
    StopSlideShow();
    const int count = FilesList.Count();
    // With zero or one file, or no current file, there is nothing to choose.
    if (count <= 1 || CurrentFileIndex < 0)
        return;
    // The dialog counts from 1, while CurrentFileIndex counts from 0.
    QString value = QString::number(CurrentFileIndex + 1);
    if (!InputBox(this, QStringLiteral("Go to File"), QStringLiteral("Index (%1-%2):").arg(1).arg(count), value))
        return;
    bool ok = false;
    // Text that is not a whole number becomes -1, fails the range check below, and so acts like a
    // cancel.
    int answer = value.trimmed().toInt(&ok);
    if (!ok)
        answer = -1;
    if (answer >= 1 && answer <= count && answer != CurrentFileIndex + 1) {
        // The index is set one before the target because ShowNeighbourImage steps forward first.
        // For example, answer 3 stores 1, and the step moves to index 2, the third file.
        CurrentFileIndex = answer - 2;
        ShowNeighbourImage(true, true, SetupData.ViewImageWithEffects, false);
    }
}

void TfmPixmereMain::mnGoToFileInTCClick()
{
    StopSlideShow();
    const std::string file = imgMain->IO.Params.FileName;
    // Clipboard images and names that are not existing files are skipped.
    if (IsClipboardImage || file.empty() || !QFileInfo(QString::fromStdString(file)).isFile())
        return;
    const platform::LaunchCommand cmd =
        platform::GoToFileCommand(platform::HostProgramPath(), platform::ProcessArguments(), file);
    // A failed launch throws EPixmereException naming the program it tried to start.
    if (!platform::StartDetached(cmd))
        throw EPixmereException("Cannot start " + cmd.program);
}

void TfmPixmereMain::ToolButton1Click()
{
    // The button sends the Backspace key, so it takes the same path as the keyboard.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(this, &key);
}

void TfmPixmereMain::ToolButton2Click()
{
    // Space is the key the image's next button and a downward wheel also send; the " " text
    // matches a real key press.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(this, &key);
}

} // namespace viewer
