#pragma once

// Drives TMainForm with the fake plug-ins loaded through the real loader;
// the boxes, the file dialog and the request to end go to the test.

#include "GuiTest.h"

#include "fakes/FakeControl.h"
#include "plugin/PluginLibrary.h"
#include "plugin/Plugins.h"
#include "slot/PlaybackSlot.h"
#include "slot/SlotControl.h"
#include "support/RecordingHostUi.h"
#include "ui/Application.h"
#include "ui/Main.h"

#include <QTest>

#include <deque>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

// The fixture is the window's services: boxes, dialogs and the request to
// end are recorded, the plug-ins come from the fakes' folder, and worker
// threads can be made to fail.
class WindowTest : public ::testing::Test, public TUiServices {
protected:
    void SetUp() override { Fakes()->Reset(); }

    void TearDown() override { Form.reset(); }

    void ShowBox(const TSlotUi::TBox &box) override
    {
        Boxes.push_back({box.Text, box.Caption, box.Icon});
        BoxThreads.push_back(std::this_thread::get_id());
        if (OnBox)
            OnBox(box);
    }

    std::optional<QString> ChooseFile(QWidget *, const TOpenDialogSettings &settings) override
    {
        Dialogs.push_back(settings);
        if (OnChoose)
            OnChoose();
        if (NextFiles.empty())
            return std::nullopt; // cancelled
        const QString chosen = NextFiles.front();
        NextFiles.pop_front();
        return chosen;
    }

    // Several files when the test queued a choice of several, else the
    // one file or the cancel of ChooseFile.
    QStringList ChooseFiles(QWidget *owner, const TOpenDialogSettings &settings) override
    {
        if (NextChoices.empty())
            return TUiServices::ChooseFiles(owner, settings);
        Dialogs.push_back(settings);
        const QStringList chosen = NextChoices.front();
        NextChoices.pop_front();
        return chosen;
    }

    void Terminate() override { ++Terminations; }

    // Recorded: the test process goes on.
    void EndProcess() override { ++ProcessEnds; }

    std::vector<std::string> PluginFolders() override { return Folders; }

    std::thread StartThread(std::function<void()> routine) override
    {
        if (ThreadsLeft == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        if (ThreadsLeft > 0)
            --ThreadsLeft;
        return TUiServices::StartThread(std::move(routine));
    }

    static TFakeControl *Fakes() { return QuintuneFakeControl(); }

    void Start()
    {
        Form = std::make_unique<TMainForm>(*this);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }

    TPlaybackSlot *Slot(int index) const { return Form->ListBox->Slot(index); }

    // A click on the entry, as the user makes it.
    void SelectByUser(int index)
    {
        QListWidget *list = Form->ListBox;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(index)).center());
        ASSERT_EQ(Form->ListBox->ItemIndex(), index);
    }

    // Open clicked on the selected entry, the dialog answering path.
    void OpenSelected(const QString &path)
    {
        NextFiles.push_back(path);
        Form->Open->click();
    }

    void OpenInto(int index, const QString &path)
    {
        if (Form->ListBox->ItemIndex() != index)
            SelectByUser(index);
        OpenSelected(path);
        ASSERT_TRUE(IsOpen(Slot(index)));
    }

    void PlayEntry(int index)
    {
        if (Form->ListBox->ItemIndex() != index)
            SelectByUser(index);
        Form->Play->click();
        ASSERT_TRUE(Fakes()->WaitForCall("PlayStream", &Slot(index)->Output));
    }

    // The enabled transport buttons, in their order on screen.
    std::string Enabled() const
    {
        std::string names;
        for (QPushButton *button : {Form->Open, Form->Play, Form->Pause, Form->Stop, Form->About})
            if (button->isEnabled())
                names += (names.empty() ? "" : " ") + button->text().remove('&').toStdString();
        return names;
    }

    std::vector<TFakeCall> CallsOf(const std::string &entry, const TPluginRecord *record = nullptr) const
    {
        std::vector<TFakeCall> found;
        for (const auto &call : Fakes()->PeekCalls())
            if (call.Entry == entry && (record == nullptr || call.Record == record))
                found.push_back(call);
        return found;
    }

    std::vector<int32_t> SeeksOf(const TPlaybackSlot *slot) const
    {
        std::vector<int32_t> positions;
        for (const auto &call : CallsOf("SetPosition", &slot->Output))
            positions.push_back(call.Arg1);
        return positions;
    }

    void SetFakePosition(TPlaybackSlot *slot, int32_t position)
    {
        TFakeInstance &instance = Fakes()->Instance(&slot->Output);
        std::lock_guard guard(instance.Lock);
        instance.Position = position;
    }

    std::string Status() const { return Form->InfoPanel->text().toStdString(); }

    // Closes the window with a slot given up: the program would end at once
    // (here only recorded). Then lets that slot's hung run end, frees the
    // slot and unloads what FormDestroy left loaded.
    void CloseAndRelease(TPlaybackSlot *abandoned)
    {
        Form.reset();
        Fakes()->Script(&abandoned->Output)->Fault = "";
        ASSERT_TRUE(Fakes()->WaitForCall("PlayStreamEnd", &abandoned->Output, std::chrono::seconds(10)));
        abandoned->Thread.join();
        delete abandoned;
        UnloadPlugins();
    }

    // The entries' states, as their glyphs show them.
    std::string States() const
    {
        std::string states;
        for (int i = 0; i < Form->ListBox->Count(); ++i) {
            const TEntryState state = Form->ListBox->State(i);
            states += i ? " " : "";
            states += state == TEntryState::Stopped ? "stopped"
                : state == TEntryState::Playing     ? "playing"
                : state == TEntryState::Paused      ? "paused"
                : state == TEntryState::Abandoned   ? "unusable"
                                                    : "empty";
        }
        return states;
    }

    // Covers the whole test, FormDestroy in TearDown included.
    TWatchdog Watchdog{std::chrono::seconds(60)};
    std::unique_ptr<TMainForm> Form;
    std::vector<TRecordedBox> Boxes;
    std::vector<std::thread::id> BoxThreads;
    std::function<void(const TSlotUi::TBox &)> OnBox;
    std::function<void()> OnChoose;
    std::vector<std::string> Folders{FAKE_DIR};
    int ThreadsLeft = -1; // workers that may still be started; -1: any number
    std::deque<QString> NextFiles;
    std::deque<QStringList> NextChoices;
    std::vector<TOpenDialogSettings> Dialogs;
    int Terminations = 0;
    int ProcessEnds = 0;
};
