// Presenting over time and across the screen: pages, animation playback,
// slide show with transitions, full screen.
#include "ViewerTestSupport.h"

#include "imagekit/view/Transitions.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <random>
#include <vector>

namespace {

// Colours in 0xAARRGGBB form, compared against shownColour. By the expectations below, pages 1 to
// 5 of the five-page TIFF fixture are red, lime, blue, yellow and magenta.
constexpr uint32_t kRed = 0xFFFF0000, kLime = 0xFF00FF00, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00,
                   kMagenta = 0xFFFF00FF;

class PresentationTest : public ViewerTest {
protected:
    // The input box handler captures a local ScriptedInput, which is gone after the test, so it is
    // cleared here.
    void TearDown() override { TfmPixmereMain::SetInputBox(nullptr); }

    // A copy of a codec fixture in the test's folder.
    std::string fixtureCopy(const char* name)
    {
        // Copied into the test's own folder, so the folder list holds only the fixture and the
        // files the test writes.
        const QString target = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QFile::copy(QString(PIXMERE_CODEC_FIXTURES_DIR) + "/" + name, target)) << name;
        return target.toStdString();
    }
    static uint32_t shownColour(TfmPixmereMain& form)
    {
        // 0 stands for an empty view; no opaque test colour can equal it because their alpha is
        // 0xFF.
        return form.imgMain->IsEmpty() ? 0 : form.imgMain->IEBitmap().pixel(1, 1);
    }
};

// Answers every input box with the next scripted text and records what was asked.
struct ScriptedInput {
    // Answers are used in order. Once they run out, the box reports a cancel by returning false.
    std::vector<QString> answers;
    QString title, prompt, offered;
    int asked = 0;
    void install()
    {
        // The lambda keeps this, so the ScriptedInput must outlive every input box the form opens.
        TfmPixmereMain::SetInputBox([this](QWidget*, const QString& t, const QString& p, QString& value) {
            title = t;
            prompt = p;
            offered = value;
            if (asked >= int(answers.size()))
                return false;
            value = answers[size_t(asked++)];
            return true;
        });
    }
};

TEST_F(PresentationTest, PageButtonsWrapAndFollowTheFile)
{
    const std::string tiff = fixtureCopy("tiff-five-pages.tif");
    // The grey z.png gives the folder a second entry, so stepping off the TIFF has somewhere to
    // go.
    image("z.png", Qt::gray);
    auto form = open(tiff);
    ASSERT_TRUE(form->LastOpenIsDone);
    ASSERT_EQ(form->imgMain->IO.Params.ImageCount, 5);
    EXPECT_TRUE(form->action("tbNextPage")->isEnabled());
    EXPECT_TRUE(form->action("tbPreviousPage")->isEnabled());
    QWidget* view = form->imgMain;
    const int fileIndex = form->CurrentFileIndex;

    // Page Up on page 1 goes round to page 5; Page Down back to 1.
    press(view, Qt::Key_PageUp);
    EXPECT_EQ(form->imgMain->IO.Params.ImageIndex, 4);
    EXPECT_EQ(shownColour(*form), kMagenta);
    press(view, Qt::Key_PageDown);
    EXPECT_EQ(form->imgMain->IO.Params.ImageIndex, 0);
    EXPECT_EQ(shownColour(*form), kRed);
    // Two triggers from page 1 reach index 2, the blue page.
    form->action("tbNextPage")->trigger();
    form->action("tbNextPage")->trigger();
    EXPECT_EQ(shownColour(*form), kBlue);
    // Shift+Page Up steps one page back inside the same file, here from page 3 to page 2.
    press(view, Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(shownColour(*form), kLime);
    EXPECT_EQ(form->CurrentFileIndex, fileIndex) << "paging never changes the file";

    // A single picture: the buttons go grey, Page Down steps to the next file
    // and Shift+Page Down does nothing.
    press(view, Qt::Key_PageDown, Qt::ShiftModifier);
    press(view, Qt::Key_PageDown, Qt::ShiftModifier);
    press(view, Qt::Key_PageDown);   // on page 4 of 5: page 5
    EXPECT_EQ(shownColour(*form), kMagenta);
    // Space moves to the next file of the folder list, which is z.png after the TIFF.
    press(view, Qt::Key_Space);
    ASSERT_EQ(form->DisplayName(), "z.png");
    EXPECT_FALSE(form->action("tbNextPage")->isEnabled());
    EXPECT_FALSE(form->action("tbPreviousPage")->isEnabled());
    press(view, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(form->DisplayName(), "z.png");
    // From the single picture, Page Down steps on to the next file and wraps round to the TIFF.
    press(view, Qt::Key_PageDown);
    EXPECT_EQ(form->DisplayName(), "tiff-five-pages.tif");
    EXPECT_EQ(form->imgMain->IO.Params.ImageIndex, 0) << "another file starts at its first page";
}

TEST_F(PresentationTest, GoToPageClampsAndIgnoresBadAnswers)
{
    auto form = open(fixtureCopy("tiff-five-pages.tif"));
    ASSERT_TRUE(form->LastOpenIsDone);
    ScriptedInput input;
    input.install();
    // Starting on page 3, the first question offers "3".
    form->tbNextPageClick(true);
    form->tbNextPageClick(true);   // page 3

    // The cases run one after another, so each offered value is the page the case before left. "9"
    // clamps to 5, " 2 " is trimmed, and "0" and "-4" clamp to 1. "abc", "" and "3x" leave page 1
    // unchanged. The repeated "4" shows that answering the current page keeps it.
    const struct {
        const char* answer;
        int page;        // expected afterwards, 1-based
        uint32_t colour;
    } cases[] = {
        {"9", 5, kMagenta}, {" 2 ", 2, kLime}, {"0", 1, kRed}, {"-4", 1, kRed},  {"abc", 1, kRed},
        {"", 1, kRed},      {"3x", 1, kRed},   {"4", 4, kYellow}, {"4", 4, kYellow},
    };
    for (const auto& c : cases) {
        const int before = form->imgMain->IO.Params.ImageIndex + 1;
        input.answers = {QString::fromLatin1(c.answer)};
        // asked is reset so that the single answer is given again on every round.
        input.asked = 0;
        form->mnImageGotoPageClick(Qt::NoModifier);
        EXPECT_EQ(input.title, "Go to Page");
        EXPECT_EQ(input.prompt, "Page (1-5):");
        EXPECT_EQ(input.offered, QString::number(before)) << "the current page is offered";
        EXPECT_EQ(form->imgMain->IO.Params.ImageIndex + 1, c.page) << "answer '" << c.answer << "'";
        EXPECT_EQ(shownColour(*form), c.colour) << "answer '" << c.answer << "'";
    }

    // A single picture asks nothing.
    auto single = open(image("one.png"));
    input.asked = 0;
    input.answers = {"1"};
    single->mnImageGotoPageClick(Qt::NoModifier);
    EXPECT_EQ(input.asked, 0);
}

TEST_F(PresentationTest, GoToPageWithShiftLoadsTheRawGifFrame)
{
    auto form = open(fixtureCopy("gif-animated.gif"));
    ASSERT_TRUE(form->LastOpenIsDone);
    ScriptedInput input;
    input.install();
    input.answers = {"3"};
    form->mnImageGotoPageClick(Qt::ShiftModifier);
    EXPECT_EQ(form->imgMain->IEBitmap().width(), 16) << "frame 3 as stored, not composed";
    EXPECT_FALSE(form->imgMain->IO.Params.GIF_RAWLoad) << "the option is put back";
    input.answers = {"2"};
    input.asked = 0;
    // Without Shift the same jump gives the composed frame at the GIF's full 40-pixel width.
    form->mnImageGotoPageClick(Qt::NoModifier);
    EXPECT_EQ(form->imgMain->IEBitmap().width(), 40);
}

TEST_F(PresentationTest, AnimationPlaysTheFramesAndStopsOnLoad)
{
    const std::string gif = fixtureCopy("gif-animated.gif");
    image("next.png");
    auto form = open(gif);
    // Four frames, so playback from frame 0 shows frames 1, 2 and 3 and then wraps to 0.
    ASSERT_EQ(form->imgMain->IO.Params.ImageCount, 4);
    std::vector<int> shown;
    // Records the index of every frame the view shows while it plays.
    QObject::connect(form->imgMain, &imagekit::ImageView::AnimationFrameShown,
                     [&shown](int index) { shown.push_back(index); });

    QWidget* view = form->imgMain;
    press(view, Qt::Key_F10);
    ASSERT_TRUE(form->imgMain->Playing());
    QElapsedTimer clock;
    clock.start();
    // Polls in 20 ms slices for at most 10 s until five frames have been shown, so slow runs still
    // pass and a stuck player cannot hang the test.
    while (shown.size() < 5 && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 5), (std::vector<int>{1, 2, 3, 0, 1}));
    EXPECT_EQ(form->imgMain->IO.Params.ImageIndex, shown.back());
    // Status panel 1 ends with the 1-based frame and the frame count; for example, it ends in
    // "(2/4)" after frame 1.
    EXPECT_TRUE(form->StatusPanelText(1).endsWith(QStringLiteral("(%1/4)").arg(shown.back() + 1)))
        << form->StatusPanelText(1).toStdString();

    // F10 stops on the frame shown; the picture is that frame.
    press(view, Qt::Key_F10);
    EXPECT_FALSE(form->imgMain->Playing());
    const size_t frames = shown.size();
    const int stoppedAt = form->imgMain->IO.Params.ImageIndex;
    // Waits half a second with events running; the clock starts on the first pass because wait
    // begins invalid.
    for (QElapsedTimer wait; !wait.isValid() || wait.elapsed() < 500;) {
        if (!wait.isValid())
            wait.start();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(shown.size(), frames);
    // A fresh ImageIO reads the stopped-at frame from the file, so that two pixels can be compared
    // with what the view shows.
    imagekit::ImageIO io;
    io.Params.ImageIndex = stoppedAt;
    imagekit::Bitmap expected;
    ASSERT_TRUE(io.LoadFromFileAuto(gif, expected));
    EXPECT_EQ(form->imgMain->IEBitmap().pixel(30, 20), expected.pixel(30, 20));
    EXPECT_EQ(form->imgMain->IEBitmap().pixel(6, 5), expected.pixel(6, 5));

    // Loading any file stops playing; so does "Go to Page".
    press(view, Qt::Key_F10);
    ASSERT_TRUE(form->imgMain->Playing());
    press(view, Qt::Key_Space);
    EXPECT_FALSE(form->imgMain->Playing());
    // Backspace goes back to the animated GIF, so F10 has frames to play again.
    press(view, Qt::Key_Backspace);
    press(view, Qt::Key_F10);
    ASSERT_TRUE(form->imgMain->Playing());
    ScriptedInput input;
    input.install();
    // No answers are scripted, so the box is cancelled; playback has stopped all the same.
    form->mnImageGotoPageClick(Qt::NoModifier);
    EXPECT_FALSE(form->imgMain->Playing());

    // A command that opens a dialog pauses the animation and stops a slide
    // show for good; the animation goes on afterwards.
    press(view, Qt::Key_F10);
    // Starts a slide show while the animation is playing.
    form->mnSlideShowClick(Qt::NoModifier);
    {
        // While the pause object lives, both the animation and the slide show are stopped. When it
        // is destroyed, the animation resumes but the slide show does not.
        viewer::TCommandPause pause(*form);
        EXPECT_FALSE(form->imgMain->Playing());
        EXPECT_FALSE(form->IsSlideShowRunning());
    }
    EXPECT_TRUE(form->imgMain->Playing());
    EXPECT_FALSE(form->IsSlideShowRunning());
    {
        viewer::TCommandPause pause(*form);
        // Because the file changes inside the pause, its destructor does not start playback again.
        press(view, Qt::Key_Space);   // the command moved on to another file
    }
    EXPECT_FALSE(form->imgMain->Playing());
}

TEST_F(PresentationTest, SlideShowStepsForwardWithTheChosenTransitions)
{
    image("a.png", Qt::red);
    image("b.png", Qt::green);
    image("c.png", Qt::blue);
    auto form = open(dir.filePath("a.png").toStdString());
    // SlideShowEffects turns on transitions for slide-show steps. The 1500 ms interval is copied
    // into the timer when the show starts.
    form->SetupData.SlideShowEffects = true;
    form->SetupData.SlideShowInterval = 1500;

    // Ctrl: the fade only; the step runs it for 600 ms, forward and round.
    form->mnSlideShowClick(Qt::ControlModifier);
    EXPECT_TRUE(form->IsSlideShowRunning());
    EXPECT_EQ(form->tmrSlideshow->interval(), 1500);
    EXPECT_TRUE(form->SlideShowFadeOnly);
    EXPECT_FALSE(form->SlideShowNames);
    // With three files and a start at index 0, forward steps give 1, 2, then wrap to 0, then 1.
    for (int expected : {1, 2, 0, 1}) {
        // Calling the timer slot directly performs one step without waiting for the interval.
        form->tmrSlideshowTimer();
        EXPECT_EQ(form->CurrentFileIndex, expected);
        EXPECT_TRUE(form->imgMain->TransitionRunning());
        EXPECT_EQ(form->imgMain->TransitionEffect(), imagekit::transitions::kFadeOutIn);
        EXPECT_TRUE(form->tmrSlideshow->isActive()) << "the timer runs again after the step";
        EXPECT_TRUE(form->StatusPanelText(2).contains(" [Slide Show]"));
    }
    // The same menu command with no modifier stops a running show.
    form->mnSlideShowClick(Qt::NoModifier);
    EXPECT_FALSE(form->IsSlideShowRunning());
    EXPECT_FALSE(form->StatusPanelText(2).contains("Slide Show"));

    // Shift: each step names its transition after the marker.
    std::vector<int> script = {17, 0, 245, 200};   // 0 and 245 are drawn again
    size_t next = 0;
    // TransitionRandom replaces the random source. The first step takes 17. The second step draws
    // 0 and 245, both outside 1..240, and then takes 200.
    form->TransitionRandom = [&](int n) {
        EXPECT_EQ(n, 249);
        return script[next++ % script.size()];
    };
    form->mnSlideShowClick(Qt::ShiftModifier);
    EXPECT_FALSE(form->SlideShowFadeOnly);
    form->tmrSlideshowTimer();
    EXPECT_EQ(form->imgMain->TransitionEffect(), 17);
    // With Shift, panel 2 names the transition after the " [Slide Show]" marker.
    EXPECT_TRUE(form->StatusPanelText(2).endsWith(" [Slide Show] - " + imagekit::transitions::Name(17)))
        << form->StatusPanelText(2).toStdString();
    form->tmrSlideshowTimer();
    EXPECT_EQ(form->imgMain->TransitionEffect(), 200);
    form->StopSlideShow();

    // Without transitions for slide shows the pictures just change.
    form->SetupData.SlideShowEffects = false;
    form->mnSlideShowClick(Qt::ShiftModifier);
    form->tmrSlideshowTimer();
    EXPECT_FALSE(form->imgMain->TransitionRunning());
    // With no transition, there is no name and so no " - " suffix.
    EXPECT_FALSE(form->StatusPanelText(2).contains(" - "));

    // Opening the main menu stops it.
    emit form->popMain->aboutToShow();
    EXPECT_FALSE(form->IsSlideShowRunning());
}

TEST_F(PresentationTest, SlideShowOfOneFileReloadsIt)
{
    const std::string only = image("only.png", Qt::red);
    auto form = open(only);
    ASSERT_EQ(form->FilesList.Count(), 1);
    form->mnSlideShowClick(Qt::NoModifier);
    // The same path is overwritten with blue between steps. This proves that a one-file step
    // decodes from disk again rather than keeping the old picture.
    image("only.png", Qt::blue);   // the file changes on disk meanwhile
    form->tmrSlideshowTimer();
    // With a single file, the index stays at 0 rather than moving anywhere.
    EXPECT_EQ(form->CurrentFileIndex, 0);
    EXPECT_EQ(shownColour(*form), kBlue) << "the step read the file again";
    EXPECT_TRUE(form->IsSlideShowRunning());
    form->StopSlideShow();
}

TEST_F(PresentationTest, KeysUseTransitionsOnlyWhenAskedTo)
{
    image("a.png", Qt::red);
    image("b.png", Qt::green);
    auto form = open(dir.filePath("a.png").toStdString());
    QWidget* view = form->imgMain;
    // Without ViewImageWithEffects, a key changes the picture at once.
    press(view, Qt::Key_Space);
    EXPECT_FALSE(form->imgMain->TransitionRunning());

    form->SetupData.ViewImageWithEffects = true;
    press(view, Qt::Key_Space);
    EXPECT_TRUE(form->imgMain->TransitionRunning());
    const int effect = form->imgMain->TransitionEffect();
    // Key-driven changes pick from the same 1..240 range that the random choice uses.
    EXPECT_GE(effect, 1);
    EXPECT_LE(effect, 240);
    EXPECT_FALSE(form->StatusPanelText(2).contains(" - ")) << "keys never name the transition";
}

// The random choice is uniform over 1..240: never 0, never the numbers above.
TEST_F(PresentationTest, RandomTransitionsCoverOneTo240Only)
{
    auto form = open(image("a.png"));
    // A fixed seed keeps the 40000 draws repeatable. Over 240 effects each expects about 167 hits,
    // so the 80..260 bounds allow for chance but catch a skewed or unreachable effect.
    std::mt19937 engine(12345);
    form->TransitionRandom = [&engine](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(engine)); };
    // Sized 250 so that any index below 250 can be counted, although only 1..240 should appear.
    std::vector<int> seen(250, 0);
    for (int i = 0; i < 40000; ++i) {
        const int effect = form->PickTransition();
        ASSERT_GE(effect, 1);
        ASSERT_LE(effect, 240);
        ++seen[size_t(effect)];
    }
    for (int effect = 1; effect <= 240; ++effect) {
        EXPECT_GT(seen[size_t(effect)], 80) << "effect " << effect << " is (nearly) never chosen";
        EXPECT_LT(seen[size_t(effect)], 260) << "effect " << effect << " is chosen too often";
    }
    // Fade-only returns the fade effect without using the random source.
    form->SlideShowFadeOnly = true;
    EXPECT_EQ(form->PickTransition(), imagekit::transitions::kFadeOutIn);
}

TEST_F(PresentationTest, FullScreenHidesTheBarsAndRestoresEverything)
{
    image("a.png");
    image("b.png");
    auto form = open(dir.filePath("a.png").toStdString());
    QWidget* top = lister.top.get();
    // A known geometry lets the restore after full screen be compared exactly.
    top->setGeometry(120, 90, 700, 500);
    QApplication::processEvents();
    const QRect before = top->geometry();
    ASSERT_FALSE(form->ToolBar->isHidden());
    ASSERT_FALSE(form->SB->isHidden());

    // Alt+Return sets full screen on the Lister's top-level window and hides the tool bar and the
    // status bar.
    press(form->imgMain, Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(form->mnFullScreenChecked);
    EXPECT_TRUE(form->Lister().isFullScreen());
    EXPECT_TRUE(top->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(form->ToolBar->isHidden());
    EXPECT_TRUE(form->SB->isHidden());

    press(form->imgMain, Qt::Key_Return, Qt::AltModifier);
    // Lets the restored geometry be applied before it is compared.
    QApplication::processEvents();
    EXPECT_FALSE(form->mnFullScreenChecked);
    EXPECT_FALSE(top->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(top->geometry(), before);
    EXPECT_FALSE(form->ToolBar->isHidden());
    EXPECT_FALSE(form->SB->isHidden());

    // A tool bar hidden before stays hidden after.
    form->ToolBar->hide();
    // Two toggles, in and back out; the tool bar's hidden state must survive them.
    form->mnFullScreenClick();
    form->mnFullScreenClick();
    EXPECT_TRUE(form->ToolBar->isHidden());
    EXPECT_FALSE(form->SB->isHidden());

    // The middle button toggles too, also as the second click of a double click.
    QMouseEvent middle(QEvent::MouseButtonPress, QPointF(20, 20), Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(form->imgMain, &middle);
    EXPECT_TRUE(form->Lister().isFullScreen());
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(20, 20), Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(form->imgMain, &second);
    EXPECT_FALSE(form->Lister().isFullScreen());
    EXPECT_EQ(top->geometry(), before);

    // A key for the Lister leaves full screen first, then goes to the Lister.
    PostedKeys posted;
    // Watches the viewport for the keys the form passes on to the host.
    lister.viewport->installEventFilter(&posted);
    form->mnFullScreenClick();
    ASSERT_TRUE(form->Lister().isFullScreen());
    // A main-keyboard digit is one of the keys handed to the Lister, so it first ends full screen.
    press(form->imgMain, Qt::Key_3);
    EXPECT_FALSE(form->Lister().isFullScreen());
    EXPECT_FALSE(form->SB->isHidden());
    EXPECT_EQ(posted.keys, QList<int>{Qt::Key_3});
    lister.viewport->removeEventFilter(&posted);
}

TEST_F(PresentationTest, FullScreenDoesNothingInQuickView)
{
    // Quick View: the viewport sits deep inside the file manager's window.
    QWidget main;
    main.resize(900, 700);
    // Three nested levels put the viewport deep inside one window, which is the shape
    // IsStandaloneLister rejects.
    auto* l1 = new QVBoxLayout(&main);
    auto* panel = new QWidget(&main);
    l1->addWidget(panel);
    auto* l2 = new QVBoxLayout(panel);
    auto* frame = new QWidget(panel);
    l2->addWidget(frame);
    auto* l3 = new QVBoxLayout(frame);
    auto* viewport = new QWidget(frame);
    l3->addWidget(viewport);
    main.show();
    QApplication::processEvents();
    const QRect before = main.geometry();

    quintptr handle = 0;
    TfmPixmereMain form(viewport, image("a.png"), handle, true, false, false);
    form.show();
    // The load itself succeeds; only full screen is refused in this shape.
    ASSERT_NE(handle, 0u);
    ASSERT_FALSE(form.Lister().IsStandaloneLister());
    // Both the menu command and Alt+Return are tried, and neither may change the main window.
    form.mnFullScreenClick();
    press(form.imgMain, Qt::Key_Return, Qt::AltModifier);
    EXPECT_FALSE(form.mnFullScreenChecked);
    EXPECT_FALSE(main.windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(main.geometry(), before);
    EXPECT_FALSE(form.SB->isHidden());
}

// The start mode acts once the stand-alone viewer is first shown.
TEST_F(PresentationTest, RunModeOnFirstShow)
{
    const std::string a = image("a.png");
    // Modes 0, 1 and 2 are expected to give a normal, a full-screen and a maximized window.
    for (int mode : {0, 1, 2}) {
        Lister host;
        host.top->showNormal();
        // Set before the form is made. SetUp resets the master settings for the next test, so
        // RunMode is not put back here.
        plugin::MasterSetupData().RunMode = mode;
        quintptr handle = 0;
        TfmPixmereMain form(host.viewport, a, handle, true, false, false);
        form.show();
        QApplication::processEvents();
        // A second pass also handles the events queued by the first show, when the start mode
        // acts.
        QApplication::processEvents();
        EXPECT_EQ(form.mnFullScreenChecked, mode == 1) << "RunMode " << mode;
        EXPECT_EQ(bool(host.top->windowState() & Qt::WindowFullScreen), mode == 1) << "RunMode " << mode;
        EXPECT_EQ(bool(host.top->windowState() & Qt::WindowMaximized), mode == 2) << "RunMode " << mode;
        EXPECT_EQ(form.ToolBar->isHidden(), mode == 1);
        // Leaves full screen before host is destroyed at the end of the iteration.
        if (form.mnFullScreenChecked)
            form.mnFullScreenClick();
    }
}

} // namespace
