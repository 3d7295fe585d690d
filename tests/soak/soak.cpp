// A scripted session on the real window of the build: the real plug-ins,
// five slots playing to the Speaker's file sink in real time, and a random
// user action every 100 to 500 ms, driven in process through Qt Test on
// the offscreen platform. Each minute it prints the process's resident
// memory, open descriptors and threads; at the end it compares descriptors
// and threads, the window gone, with what they were before it came.
//
//   SOAK_MINUTES  the length (default 20)
//   SOAK_SEED     replays a session; the seed is printed at the start
//   SOAK_MALLOC_INFO  a folder: each minute's malloc_info(3), every arena
//                 apart, goes into minute-<n>.xml there
//
// Exit status: 0, or 1 when descriptors or threads did not return to their
// baseline, or 2 when the window's thread stopped answering (a hang).

#include "support/SinkFiles.h"
#include "support/Slider.h"
#include "support/TempFolder.h"
#include "ui/Application.h"
#include "ui/Main.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTest>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TSample {
    long RssKb = 0;
    int Fds = 0;
    int Threads = 0;
    // The C library's heap: in use, and freed but kept by its arenas.
    size_t HeapUsedKb = 0;
    size_t HeapKeptKb = 0;
};

int CountEntries(const char *folder)
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

TSample Sample()
{
    TSample sample;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            sample.RssKb = std::stol(line.substr(6));
    // The iterator's own descriptor is counted too, the same each time.
    sample.Fds = CountEntries("/proc/self/fd");
    sample.Threads = CountEntries("/proc/self/task");
    const struct mallinfo2 heap = mallinfo2();
    sample.HeapUsedKb = (heap.uordblks + heap.hblkhd) / 1024;
    sample.HeapKeptKb = heap.fordblks / 1024;
    return sample;
}

// The files a user might pick: good ones first, then the broken.
const char *const Files[] = {
    "cbr192.mp3", "vbr.mp3",    "id3v2.mp3",  "mono.mp3",     "long128.mp3", "layer2.mp2",
    "joined.mp3", "concat.mp3", "damaged.mp3", "mpeg25_8000.mp3", "empty.mp3", "no-such-file.mp3",
};
constexpr size_t GoodFiles = 10;

// The window's surroundings: boxes are counted and closed at once, the
// file chooser picks a random file (or is cancelled), the plug-ins are the
// build's.
class TSoakServices : public TUiServices {
public:
    explicit TSoakServices(std::mt19937 &random) : Random(random) {}

    void ShowBox(const TSlotUi::TBox &) override { ++Boxes; }

    std::optional<QString> ChooseFile(QWidget *, const TOpenDialogSettings &) override
    {
        // One more than the files: the user cancels.
        const size_t pick = std::uniform_int_distribution<size_t>(0, Good ? GoodFiles - 1 : std::size(Files))(Random);
        if (pick == std::size(Files))
            return std::nullopt;
        return QString::fromStdString(std::string(FIXTURE_DIR) + "/" + Files[pick]);
    }

    void Terminate() override { ++Terminations; }

    std::vector<std::string> PluginFolders() override { return {QUINTUNE_BIN_DIR}; }

    int Boxes = 0;
    int Terminations = 0;
    bool Good = false; // only good files are chosen

private:
    std::mt19937 &Random;
};

// Ends the process when the window's thread makes no progress for limit.
class THangWatch {
public:
    explicit THangWatch(std::chrono::seconds limit)
        : Thread([this, limit] {
              std::unique_lock guard(Lock);
              long seen = -1;
              while (!Done) {
                  if (Beats == seen) {
                      std::fprintf(stderr, "soak: the window's thread made no progress for %llds: hang\n",
                                   static_cast<long long>(limit.count()));
                      std::fflush(nullptr);
                      std::_Exit(2);
                  }
                  seen = Beats;
                  Changed.wait_for(guard, limit, [this] { return Done; });
              }
          })
    {
    }
    ~THangWatch()
    {
        {
            std::lock_guard guard(Lock);
            Done = true;
        }
        Changed.notify_all();
        Thread.join();
    }
    void Beat()
    {
        std::lock_guard guard(Lock);
        ++Beats;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    long Beats = 0;
    bool Done = false;
    std::thread Thread;
};

class TSession {
public:
    TSession(TMainForm &form, TSoakServices &services, std::mt19937 &random, const std::string &sink,
             THangWatch &watch)
        : Form(form), Services(services), Random(random), Sink(sink), Watch(watch)
    {
    }

    // The user's start: a good file into each slot, and all five playing.
    void Start()
    {
        QListWidget *list = Form.ListBox;
        Services.Good = true;
        for (int index = 0; index < SlotCount; ++index) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(index)).center());
            QTest::mouseClick(Form.Open, Qt::LeftButton);
            QTest::mouseClick(Form.Play, Qt::LeftButton);
        }
        Services.Good = false;
    }

    // One user action on the window, as the user makes it.
    void Act()
    {
        Watch.Beat();
        ++Actions;
        QListWidget *list = Form.ListBox;
        switch (Pick(12)) {
        case 0:
        case 1: {
            const int index = int(Pick(SlotCount));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(index)).center());
            break;
        }
        case 2: QTest::mouseClick(Form.Open, Qt::LeftButton); break;
        case 3:
        case 4: QTest::mouseClick(Form.Play, Qt::LeftButton); break;
        case 5: QTest::mouseClick(Form.Pause, Qt::LeftButton); break;
        case 6: QTest::mouseClick(Form.Stop, Qt::LeftButton); break;
        case 7: {
            // A drag of the seek bar's handle.
            const QPoint from = SliderHandle(Form.TrackBar);
            const QPoint to(int(Pick(size_t(Form.TrackBar->width()))), from.y());
            QTest::mousePress(Form.TrackBar, Qt::LeftButton, {}, from);
            QTest::mouseMove(Form.TrackBar, to);
            QTest::mouseRelease(Form.TrackBar, Qt::LeftButton, {}, to);
            break;
        }
        case 8: {
            const Qt::Key keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home};
            QTest::keyClick(Form.TrackBar, keys[Pick(std::size(keys))]);
            break;
        }
        case 9: QTest::keyClick(Form.Volume, Pick(2) ? Qt::Key_PageUp : Qt::Key_PageDown); break;
        case 10: QTest::keyClick(Form.Balance, Pick(2) ? Qt::Key_Left : Qt::Key_Right); break;
        case 11:
            // Each slot's playing entry, so that all five sound at once.
            for (int index = 0; index < SlotCount; ++index) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(index)).center());
                QTest::mouseClick(Form.Play, Qt::LeftButton);
            }
            break;
        }
    }

    // The sink keeps each output's latest stream only: the others are
    // finished and closed.
    void PruneSink()
    {
        for (int index = 0; index < SlotCount; ++index) {
            const TPluginRecord *output = &Form.ListBox->Slot(index)->Output;
            const std::string first = fs::path(SinkFileName(Sink, output, 1)).filename().string();
            const std::string prefix = first.substr(0, first.size() - std::string("1.wav").size());
            std::vector<std::pair<long, fs::path>> streams;
            std::error_code ignored;
            for (const auto &entry : fs::directory_iterator(Sink, ignored)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind(prefix, 0) == 0)
                    streams.emplace_back(std::atol(name.c_str() + prefix.size()), entry.path());
            }
            std::sort(streams.begin(), streams.end());
            for (size_t i = 0; i + 1 < streams.size(); ++i)
                fs::remove(streams[i].second, ignored);
        }
    }

    // Stops every playing slot through the window.
    void StopAll()
    {
        QListWidget *list = Form.ListBox;
        for (int index = 0; index < SlotCount; ++index) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(index)).center());
            QTest::mouseClick(Form.Stop, Qt::LeftButton);
        }
    }

    long Actions = 0;

private:
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(Random); }

    TMainForm &Form;
    TSoakServices &Services;
    std::mt19937 &Random;
    const std::string Sink;
    THangWatch &Watch;
};

uintmax_t FolderBytes(const std::string &folder)
{
    uintmax_t bytes = 0;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(folder, ignored))
        bytes += entry.file_size(ignored);
    return bytes;
}

void WriteMallocInfo(const std::string &path)
{
    if (FILE *file = std::fopen(path.c_str(), "w")) {
        malloc_info(0, file);
        std::fclose(file);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *minutesText = std::getenv("SOAK_MINUTES");
    const int minutes = minutesText && *minutesText ? std::atoi(minutesText) : 20;
    const char *seedText = std::getenv("SOAK_SEED");
    const unsigned seed = seedText && *seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    std::mt19937 random(seed);
    const char *const mallocInfo = std::getenv("SOAK_MALLOC_INFO");

    TTempFolder sink, runtime;
    setenv("QUINTUNE_SPEAKER_SINK", sink.Str().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.Str().c_str(), 0);
    unsetenv("QUINTUNE_SPEAKER_SINK_FAST");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    KeepNoSettings();
    QApplication application(argc, argv);
    std::printf("soak: %d minutes, seed %u (SOAK_SEED=%u replays it), driver: in-process Qt Test on the real "
                "window (%s platform), sink %s\n",
                minutes, seed, seed, qPrintable(QGuiApplication::platformName()), sink.Str().c_str());
    std::fflush(stdout);

    // What stays once the window has gone: the bus connection's thread too.
    const bool bus = QDBusConnection::sessionBus().isConnected();
    THangWatch watch(std::chrono::seconds(60));
    QCoreApplication::processEvents();
    const TSample before = Sample();
    std::printf("before the window: RSS %ld kB, fds %d, threads %d (session bus: %s)\n", before.RssKb, before.Fds,
                before.Threads, bus ? "yes" : "no");

    TSoakServices services(random);
    auto form = std::make_unique<TMainForm>(services);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()) || form->ListBox->Count() != SlotCount) {
        std::fprintf(stderr, "soak: the window did not come up with five slots (%d boxes)\n", services.Boxes);
        return 1;
    }
    TSession session(*form, services, random, sink.Str(), watch);
    session.Start();

    const auto start = Clock::now();
    const auto end = start + std::chrono::minutes(minutes);
    uintmax_t sinkPeak = 0;
    int minute = 0;
    QTimer action;
    action.setSingleShot(true);
    QObject::connect(&action, &QTimer::timeout, [&] {
        session.Act();
        if (Clock::now() >= end) {
            QCoreApplication::quit();
            return;
        }
        action.start(std::uniform_int_distribution<int>(100, 500)(random));
    });
    const auto minuteDone = [&] {
        watch.Beat();
        sinkPeak = std::max(sinkPeak, FolderBytes(sink.Str()));
        session.PruneSink();
        const TSample now = Sample();
        if (mallocInfo && *mallocInfo)
            WriteMallocInfo(std::string(mallocInfo) + "/minute-" + std::to_string(minute + 1) + ".xml");
        std::printf("minute %d: RSS %ld kB, fds %d, threads %d (heap: %zu kB in use, %zu kB freed and kept)\n",
                    ++minute, now.RssKb, now.Fds, now.Threads, now.HeapUsedKb, now.HeapKeptKb);
        std::fflush(stdout);
    };
    QTimer everyMinute;
    QObject::connect(&everyMinute, &QTimer::timeout, minuteDone);
    action.start(100);
    everyMinute.start(std::chrono::minutes(1));
    QApplication::exec();
    everyMinute.stop();
    // The session ends with the action after its last minute; that
    // minute's line may still be due.
    if (minute < minutes)
        minuteDone();

    session.StopAll();
    QTest::qWait(500);
    session.PruneSink();
    const TSample last = Sample();
    const auto closing = Clock::now();
    form.reset();
    const auto closed = Clock::now();
    QCoreApplication::processEvents();
    // The workers and the plug-ins' threads are joined by now; a thread that
    // was only asked to end may take a moment.
    TSample after = Sample();
    for (int i = 0; i < 50 && (after.Fds != before.Fds || after.Threads != before.Threads); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        after = Sample();
    }
    std::printf("soak: %ld actions, %d boxes, %d requests to end; sink at most %ju kB between prunes\n",
                session.Actions, services.Boxes, services.Terminations, sinkPeak / 1024);
    std::printf("last: RSS %ld kB, fds %d, threads %d; the window closed in %lld ms\n", last.RssKb, last.Fds,
                last.Threads,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(closed - closing).count()));
    std::printf("after the window: RSS %ld kB, fds %d, threads %d\n", after.RssKb, after.Fds, after.Threads);
    const bool back = after.Fds == before.Fds && after.Threads == before.Threads;
    if (!back)
        std::printf("soak: descriptors or threads did not return to their baseline\n");
    return back ? 0 : 1;
}
