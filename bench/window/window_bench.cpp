// How long the window leaves a ping unanswered while a file opens into a
// slot and while the seek bar moves in it, as a user meets it: the real
// window on the offscreen platform under a private session bus, the real
// plug-ins, the Speaker writing to its file sink in real time. The files
// are made for the run in a temporary folder, removed at the end, and read
// once into the page cache before they are measured.
//
// Another thread posts a ping to the window's thread every millisecond, as
// a window manager sends _NET_WM_PING, and the window's thread answers
// each from its event loop; the figure is the longest any ping waited.
// Prints a table; never fails on time.

#include "Audio.h"
#include "slot/PlaybackSlot.h"
#include "slot/SlotControl.h"
#include "support/Slider.h"
#include "support/TempFolder.h"
#include "ui/Application.h"
#include "ui/Main.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double GoalMs = 100;
constexpr int Repeats = 5;

class TPingEvent : public QEvent {
public:
    static QEvent::Type Kind()
    {
        static const auto kind = QEvent::Type(QEvent::registerEventType());
        return kind;
    }
    explicit TPingEvent(Clock::time_point sent) : QEvent(Kind()), Sent(sent) {}
    const Clock::time_point Sent;
};

// Lives on the window's thread and answers there.
class TPingAnswer : public QObject {
public:
    bool event(QEvent *event) override
    {
        if (event->type() != TPingEvent::Kind())
            return QObject::event(event);
        Longest = std::max(Longest, Clock::now() - static_cast<TPingEvent *>(event)->Sent);
        ++Answers;
        return true;
    }
    double LongestMs() const { return std::chrono::duration<double, std::milli>(Longest).count(); }
    void Reset()
    {
        Longest = {};
        Answers = 0;
    }

    Clock::duration Longest{};
    long Answers = 0;
};

class TPinger {
public:
    explicit TPinger(QObject *answer) : Answer(answer), Thread([this] { Run(); }) {}
    ~TPinger()
    {
        Stop = true;
        Thread.join();
    }

private:
    void Run()
    {
        while (!Stop) {
            QCoreApplication::postEvent(Answer, new TPingEvent(Clock::now()));
            std::this_thread::sleep_for(1ms);
        }
    }

    QObject *const Answer;
    std::atomic<bool> Stop{false};
    std::thread Thread; // last: it runs on the fields above
};

// The window's event loop for span, or until done holds; false when done
// never held. A real loop, as the program runs: QTest::qWait sleeps 10 ms
// at a time between its passes, which would show up as waits of its own.
bool RunLoop(std::chrono::milliseconds span, const std::function<bool()> &done = {})
{
    QEventLoop loop;
    bool held = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    if (done) {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done()) {
                held = true;
                loop.quit();
            }
        });
        poll.start(5);
    }
    bound.start(int(span.count()));
    loop.exec();
    return held;
}

// The plug-ins are the build's; the file dialog answers with Next; a box
// is a failure of the run.
class TBenchServices : public TUiServices {
public:
    void ShowBox(const TSlotUi::TBox &box) override { Boxes.push_back(box.Caption + ": " + box.Text); }
    std::optional<QString> ChooseFile(QWidget *, const TOpenDialogSettings &) override { return Next; }
    void Terminate() override {}
    std::vector<std::string> PluginFolders() override { return {QUINTUNE_BIN_DIR}; }

    QString Next;
    std::vector<std::string> Boxes;
};

struct TCase {
    const char *Label;
    std::string Path;
};

struct TFigures {
    std::vector<double> Open, Seek;
    double SeekedTo = 0; // the last seek's landing, as a fraction of the length
    std::string Failure;
};

double Longest(const std::vector<double> &waits) { return *std::max_element(waits.begin(), waits.end()); }

double Median(std::vector<double> waits)
{
    std::sort(waits.begin(), waits.end());
    return waits[waits.size() / 2];
}

// Drags the seek bar's thumb to where the bar shows position, as a user
// drags it: press on the thumb, one move, release.
void DragBarTo(TTrackBar *bar, int position)
{
    QStyleOptionSlider option = SliderOption(bar);
    option.sliderPosition = position;
    option.sliderValue = position;
    const QPoint to = bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar).center();
    const QPoint from = SliderHandle(bar);
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    QTest::mouseMove(bar, to);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
}

// Each repeat: Open into the first slot (closing the file of the repeat
// before), Play, then a drag of the seek bar to 3/4 while it plays, Stop.
TFigures Measure(TMainForm &form, TBenchServices &services, TPingAnswer &answer, const std::string &path)
{
    TFigures figures;
    TPlaybackSlot *slot = form.ListBox->Slot(0);
    const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
    services.Next = QString::fromStdString(path);
    Warm(path);
    for (int repeat = 0; repeat < Repeats; ++repeat) {
        RunLoop(100ms);
        answer.Reset();
        QTest::mouseClick(form.Open, Qt::LeftButton);
        // What follows the open on the window's thread: the first tick, the
        // paints.
        RunLoop(400ms);
        figures.Open.push_back(answer.LongestMs());
        if (!services.Boxes.empty() || !IsOpen(slot) || form.ListBox->Text(0) != name || form.TrackBar->Max() <= 0) {
            figures.Failure = services.Boxes.empty() ? "the open failed" : services.Boxes.front();
            return figures;
        }

        QTest::mouseClick(form.Play, Qt::LeftButton);
        if (!RunLoop(5s, [&] { return IsPlaying(slot) && StreamPosition(slot) > 0; })) {
            figures.Failure = "it did not play";
            return figures;
        }
        RunLoop(300ms);

        const int target = int(int64_t(form.TrackBar->Max()) * 3 / 4);
        answer.Reset();
        DragBarTo(form.TrackBar, target);
        const int chosen = form.TrackBar->Position();
        // The seek starts 200 ms after the release; it has landed when the
        // position heard is past where the bar was let go.
        const bool landed = RunLoop(10s, [&] {
            return !form.TrackBarWait->Enabled() && IsPlaying(slot) && StreamPosition(slot) >= chosen;
        });
        const int32_t heard = StreamPosition(slot);
        RunLoop(200ms);
        figures.Seek.push_back(answer.LongestMs());
        figures.SeekedTo = double(heard) / form.TrackBar->Max();
        if (!landed || heard - chosen > int64_t(UnitsPerSecond(slot)) * 2) {
            figures.Failure = "the seek to " + std::to_string(chosen) + " did not land; heard " + std::to_string(heard);
            return figures;
        }

        QTest::mouseClick(form.Stop, Qt::LeftButton);
        if (!RunLoop(5s, [&] { return !IsPlaying(slot); })) {
            figures.Failure = "it did not stop";
            return figures;
        }
    }
    return figures;
}

// The window meets a session bus on a desktop, and its players go on it:
// the run starts again under a private one, ended with it.
void UnderPrivateBus(char **argv)
{
    if (std::getenv("QUINTUNE_WINDOW_BENCH_BUS"))
        return;
    setenv("QUINTUNE_WINDOW_BENCH_BUS", "1", 1);
    std::error_code error;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    std::vector<char *> args{const_cast<char *>("dbus-run-session"), const_cast<char *>("--"), self.data()};
    for (char **arg = argv + 1; *arg; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "dbus-run-session is missing: the window runs on no session bus\n");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace

int main(int argc, char **argv)
{
    UnderPrivateBus(argv);
    TTempFolder folder;
    const std::string dir = folder.Str();
    const std::string tagged = dir + "/tagged-600s-320k.mp3", taglessPiece = dir + "/piece-180s-320k-tagless.mp3",
                      tagless = dir + "/tagless-3h-320k.mp3", joinPiece = dir + "/piece-180s-128k.mp3",
                      joined = dir + "/joined-250x180s-128k.mp3", smallPiece = dir + "/piece-60s-24k-8k-tagless.mp3",
                      small = dir + "/tagless-30h-24k-8k.mp3";
    std::printf("making the files in %s\n", dir.c_str());
    std::fflush(stdout);
    if (!MakeAudio(tagged, 600, "-b 320") || !MakeAudio(taglessPiece, 180, "-t -b 320")
        || !JoinAudio(tagless, taglessPiece, 60) || !MakeAudio(joinPiece, 180, "-b 128")
        || !JoinAudio(joined, joinPiece, 250) || !MakeAudio(smallPiece, 60, "-t -b 8 -m m --resample 24")
        || !JoinAudio(small, smallPiece, 1800)) {
        std::fprintf(stderr, "could not make the audio with sox and lame\n");
        return 1;
    }
    const std::vector<TCase> cases = {
        {"tagged 10 min, 320 kbit/s", tagged},
        {"tagless 3 h, 320 kbit/s", tagless},
        {"250 joined 3-min pieces, each tagged", joined},
        {"tagless 30 h, 24 kHz 8 kbit/s", small},
    };

    // The same platform for every run, whatever the desktop.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string sink = dir + "/sink";
    std::filesystem::create_directory(sink);
    setenv("QUINTUNE_SPEAKER_SINK", sink.c_str(), 1);
    unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
    const std::string runtime = dir + "/runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    int status = 0;
    {
        QApplication app(argc, argv);
        TBenchServices services;
        TMainForm form(services);
        form.show();
        if (!QTest::qWaitForWindowExposed(&form) || !services.Boxes.empty() || form.ListBox->Count() != SlotCount) {
            std::fprintf(stderr, "the window did not start with its plug-ins: are they built in %s?\n", QUINTUNE_BIN_DIR);
            return 1;
        }
        TPingAnswer answer;
        TPinger pinger(&answer);
        RunLoop(200ms);
        answer.Reset();
        RunLoop(1s);
        const double idle = answer.LongestMs();
        const long idleAnswers = answer.Answers;
        // The gauge itself: a handler that holds the thread for 50 ms.
        answer.Reset();
        QTimer::singleShot(0, [] { std::this_thread::sleep_for(50ms); });
        RunLoop(200ms);
        const double held = answer.LongestMs();

        std::printf("\nlongest wait for a ping answer, pinged every 1 ms; %d opens and seeks per file, each seek to 3/4"
                    " while playing\n", Repeats);
        std::printf("idle window, for comparison: %.1f ms (%ld pings in 1 s); a handler that sleeps 50 ms: %.1f ms\n\n",
                    idle, idleAnswers, held);
        std::printf("%-38s %8s  %-19s %-19s %-9s %s\n", "file", "size", "open: longest (med)", "seek: longest (med)",
                    "landed", "goal <= 100 ms");
        for (const TCase &c : cases) {
            const TFigures figures = Measure(form, services, answer, c.Path);
            const double mb = double(std::filesystem::file_size(c.Path)) / 1e6;
            if (!figures.Failure.empty()) {
                std::printf("%-38s %6.0f MB  failed: %s\n", c.Label, mb, figures.Failure.c_str());
                status = 1;
                continue;
            }
            const double open = Longest(figures.Open), seek = Longest(figures.Seek);
            char openText[32], seekText[32];
            std::snprintf(openText, sizeof openText, "%.1f ms (%.1f)", open, Median(figures.Open));
            std::snprintf(seekText, sizeof seekText, "%.1f ms (%.1f)", seek, Median(figures.Seek));
            std::printf("%-38s %6.0f MB  %-19s %-19s %7.2f %%  %s\n", c.Label, mb, openText, seekText,
                        100 * figures.SeekedTo, open <= GoalMs && seek <= GoalMs ? "met" : "missed");
            std::fflush(stdout);
        }
    }
    return status;
}
