// Start-up of the main window to its first paint, with the three real
// plug-ins and five slots, beside a bare Qt window of the same size, both
// on the offscreen platform in one run. Prints figures; never fails on time.

#include "plugin/PluginLibrary.h"
#include "ui/Application.h"
#include "ui/Main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// One application for the run, on the offscreen platform, made before the
// first measurement and kept to the end of the process.
void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "startup_bench";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
}

// Counts the paint events a widget receives.
class TPaintSpy : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
    int Paints = 0;
};

// Shows the widget and processes events until its first paint; false when
// none came within a generous bound.
bool ShowUntilPainted(QWidget &widget)
{
    TPaintSpy spy;
    widget.installEventFilter(&spy);
    widget.show();
    QElapsedTimer bound;
    bound.start();
    while (spy.Paints == 0 && bound.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    widget.removeEventFilter(&spy);
    return spy.Paints > 0;
}

void BM_BareWindowToFirstPaint(benchmark::State &state)
{
    EnsureApplication();
    for (auto _ : state) {
        auto window = std::make_unique<QWidget>();
        window->setFixedSize(ClientWidth, ClientHeight);
        if (!ShowUntilPainted(*window)) {
            state.SkipWithError("no paint");
            break;
        }
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareWindowToFirstPaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Counts the boxes; the plug-ins are the build's.
class TBenchServices : public TUiServices {
public:
    void ShowBox(const TSlotUi::TBox &) override { ++Boxes; }
    std::optional<QString> ChooseFile(QWidget *, const TOpenDialogSettings &) override { return std::nullopt; }
    void Terminate() override {}
    std::vector<std::string> PluginFolders() override { return {QUINTUNE_BIN_DIR}; }
    int Boxes = 0;
};

void BM_MainFormToFirstPaint(benchmark::State &state)
{
    EnsureApplication();
    TBenchServices services;
    for (auto _ : state) {
        // Loading the libraries, five slots and their workers, the layout.
        auto form = std::make_unique<TMainForm>(services);
        const bool painted = ShowUntilPainted(*form);
        state.PauseTiming();
        const bool complete = services.Boxes == 0 && form->ListBox->Count() == 5;
        form.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        if (!painted || !complete) {
            state.SkipWithError(painted ? "start-up showed a box: are the plug-ins built in bin/?" : "no paint");
            break;
        }
    }
}
BENCHMARK(BM_MainFormToFirstPaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
