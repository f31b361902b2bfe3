// The folder list of the viewer: building it, stepping through it, and the
// "go to" commands.
#include "MainForm.h"

#include "Errors.h"
#include "platform/HostLaunch.h"

#include <QApplication>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>

namespace viewer {

namespace {

bool defaultInputBox(QWidget* owner, const QString& title, const QString& prompt, QString& value)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, value, &ok);
    if (ok)
        value = answer;
    return ok;
}

TfmPixmereMain::InputBoxFn& inputBox()
{
    static TfmPixmereMain::InputBoxFn fn = defaultInputBox;
    return fn;
}

} // namespace

void TfmPixmereMain::SetInputBox(InputBoxFn fn)
{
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
    if (index >= 0 && index < FilesList.Count())
        FilesList.Delete(index);
}

void TfmPixmereMain::ShowNeighbourImage(bool forward, bool force, bool /*withTransition*/, bool /*showTransitionName*/)
{
    const int count = FilesList.Count();
    if ((!force && count < 2) || count == 0)
        return;
    if (forward)
        CurrentFileIndex = CurrentFileIndex + 1 >= count ? 0 : CurrentFileIndex + 1;
    else
        CurrentFileIndex = CurrentFileIndex - 1 < 0 ? count - 1 : CurrentFileIndex - 1;
    // The transition between the two pictures wraps this load once transitions exist.
    LoadImageFile(FilesList[CurrentFileIndex], true);
}

void TfmPixmereMain::mnGoToFileClick()
{
    StopSlideShow();
    const int count = FilesList.Count();
    if (count <= 1 || CurrentFileIndex < 0)
        return;
    QString value = QString::number(CurrentFileIndex + 1);
    if (!InputBox(this, QStringLiteral("Go to File"), QStringLiteral("Index (%1-%2):").arg(1).arg(count), value))
        return;
    bool ok = false;
    int answer = value.trimmed().toInt(&ok);
    if (!ok)
        answer = -1;
    if (answer >= 1 && answer <= count && answer != CurrentFileIndex + 1) {
        CurrentFileIndex = answer - 2;
        ShowNeighbourImage(true, true, SetupData.ViewImageWithEffects, false);
    }
}

void TfmPixmereMain::mnGoToFileInTCClick()
{
    StopSlideShow();
    const std::string file = imgMain->IO.Params.FileName;
    if (IsClipboardImage || file.empty() || !QFileInfo(QString::fromStdString(file)).isFile())
        return;
    const platform::LaunchCommand cmd =
        platform::GoToFileCommand(platform::HostProgramPath(), platform::ProcessArguments(), file);
    if (!platform::StartDetached(cmd))
        throw EPixmereException("Cannot start " + cmd.program);
}

void TfmPixmereMain::ToolButton1Click()
{
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(this, &key);
}

void TfmPixmereMain::ToolButton2Click()
{
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(this, &key);
}

} // namespace viewer
