/*
 * Checks how message boxes from worker threads are queued, merged and shown by the window's
 * thread. Report plays the worker: its ShowMessage blocks until the box is answered, while the
 * test's own thread plays the window and serves the queue. Where order matters, a test waits for
 * one report's serve request before it sends the next.
 */
#include "support/RecordingSlotUi.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const TRecordedBox Lost{"The sound device was lost", "Quintune Speaker 1.0", TMessageIcon::Error};
const TRecordedBox Other{"Not an MPEG audio stream (/a.mp3)", "Unpacker", TMessageIcon::Error};

// A worker's report: returns once its box was answered.
std::future<void> Report(TRecordingSlotUi &ui, const TRecordedBox &box)
{
    // The box is copied for the new thread but ui is referred to, so ui must outlive the future. A
    // future from std::async waits for its thread when destroyed, so a report left unanswered
    // would hang the test.
    return std::async(std::launch::async, [&ui, box] { ui.ShowMessage(box.Text, box.Caption, box.Icon); });
}

bool Answered(std::future<void> &report)
{
    return report.wait_for(5s) == std::future_status::ready;
}

} // namespace

TEST(SlotUi, LikeBoxesWaitingAtOnceAreShownOnceAndAllAnswered)
{
    const struct {
        const char *label;
        std::vector<TRecordedBox> reports;
        std::vector<TRecordedBox> shown;
    } cases[] = {
        {"five slots lose the server", {Lost, Lost, Lost, Lost, Lost}, {Lost}},
        {"another box between them", {Lost, Other, Lost, Lost}, {Lost, Other}},
        {"the same text from another plug-in",
         {Lost, {Lost.Text, "Other output", Lost.Icon}},
         {Lost, {Lost.Text, "Other output", Lost.Icon}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TRecordingSlotUi ui;
        std::vector<std::future<void>> reports;
        for (const auto &box : c.reports) {
            reports.push_back(Report(ui, box));
            ASSERT_TRUE(ui.WaitForServeRequests(int(reports.size())));
        }
        ui.ServeQueuedBoxes();
        for (auto &r : reports)
            EXPECT_TRUE(Answered(r));
        // Like boxes are merged even when they are not next to each other: Lost, Other, Lost, Lost
        // shows Lost and Other. A different caption is enough to make a box its own.
        EXPECT_EQ(ui.BoxesSeen(), c.shown);
    }
}

TEST(SlotUi, ALikeBoxQueuedWhileOneIsOpenIsAnsweredWithIt)
{
    TRecordingSlotUi ui;
    std::future<void> later;
    ui.WhileOpen = [&](const TSlotUi::TBox &) {
        // The hook runs again for the box shown at the end; the future is still valid then, so no
        // further report is sent.
        if (later.valid())
            return;
        later = Report(ui, Lost);
        ASSERT_TRUE(ui.WaitForServeRequests(2));
    };
    auto first = Report(ui, Lost);
    ASSERT_TRUE(ui.WaitForServeRequests(1));
    ui.ServeQueuedBoxes();
    EXPECT_TRUE(Answered(first));
    ASSERT_TRUE(later.valid());
    EXPECT_TRUE(Answered(later));
    EXPECT_EQ(ui.BoxesSeen(), std::vector<TRecordedBox>{Lost});

    // Once it is closed, the same text is a new box again.
    auto again = Report(ui, Lost);
    // The count runs on from the start of the test: this is the third request.
    ASSERT_TRUE(ui.WaitForServeRequests(3));
    ui.ServeQueuedBoxes();
    EXPECT_TRUE(Answered(again));
    EXPECT_EQ(ui.BoxesSeen(), (std::vector<TRecordedBox>{Lost, Lost}));
}

// A modal box runs an event loop of its own, which handles the requests to
// serve that workers post while it is open: those boxes wait for it to close.
TEST(SlotUi, ServingFromInsideAnOpenBoxShowsNoSecondBox)
{
    const struct {
        const char *label;
        std::vector<TRecordedBox> meanwhile;
        std::vector<TRecordedBox> shown;
    } cases[] = {
        {"the other slots lose the server too", {Lost, Lost, Lost, Lost}, {Lost}},
        {"another box", {Other, Lost}, {Lost, Other}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TRecordingSlotUi ui;
        std::vector<std::future<void>> later;
        ui.WhileOpen = [&](const TSlotUi::TBox &) {
            if (!later.empty())
                return;
            for (const auto &box : c.meanwhile) {
                later.push_back(Report(ui, box));
                // Plus one for the first report's own request.
                ASSERT_TRUE(ui.WaitForServeRequests(int(later.size()) + 1));
            }
            ui.ServeQueuedBoxes(); // the open box's event loop
            EXPECT_EQ(ui.BoxesSeen().size(), 1u);
        };
        auto first = Report(ui, Lost);
        ASSERT_TRUE(ui.WaitForServeRequests(1));
        ui.ServeQueuedBoxes();
        EXPECT_TRUE(Answered(first));
        for (auto &r : later)
            EXPECT_TRUE(Answered(r));
        // With Other and Lost queued meanwhile, that Lost is answered along with the open box, and
        // the outer serve shows Other after it.
        EXPECT_EQ(ui.BoxesSeen(), c.shown);
    }
}

TEST(SlotUi, AtTheEndEveryBoxIsAnsweredUnshown)
{
    TRecordingSlotUi ui;
    auto queued = Report(ui, Lost);
    ASSERT_TRUE(ui.WaitForServeRequests(1));

    ui.AnswerAllBoxes();
    EXPECT_TRUE(Answered(queued));
    // After AnswerAllBoxes a report returns without anyone serving it; otherwise a worker would
    // block with no window left to answer.
    auto later = Report(ui, Other);
    EXPECT_TRUE(Answered(later));
    ui.ShowMessage("Can't load Feeder.tpx", "Error", TMessageIcon::Error); // the window's own
    ui.ServeQueuedBoxes();
    EXPECT_TRUE(ui.BoxesSeen().empty());
}
