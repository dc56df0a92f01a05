// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorTestSupport.h"
#include "Palette.h"

#include <map>
#include <thread>

using namespace editor;

TEST_F (EditorTest, PanelsSitAtTheirPlacesOnTheSurface)
{
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 960, 827));
    EXPECT_EQ (content->topBar.getBounds(), juce::Rectangle<int> (0, 0, 960, 92));
    EXPECT_EQ (content->voiceChart.getBounds(), juce::Rectangle<int> (16, 108, 588, 400));
    EXPECT_EQ (content->synthPanel.getBounds(), juce::Rectangle<int> (620, 108, 324, 400));
    EXPECT_EQ (content->effectsBar.getBounds(), juce::Rectangle<int> (0, 520, 960, 80));
    EXPECT_EQ (content->filterStrip.getBounds(), juce::Rectangle<int> (0, 600, 960, 64));
    EXPECT_EQ (content->keyboard.getBounds(), juce::Rectangle<int> (0, 664, 960, 163));

    EXPECT_EQ (&content->topBar.getLookAndFeel(), &content->dialogLook);

    const auto image = render (*content);
    EXPECT_EQ (image.getPixelAt (8, 300), Palette::background); // the gap left of the chart
    EXPECT_EQ (image.getPixelAt (612, 300), Palette::background); // between chart and synth panel
}

TEST_F (EditorTest, TheChartOpensOnTheCurrentVoicesBank)
{
    const std::pair<int, int> cases[] = { { 0, 0 }, { 99, 0 }, { 100, 1 }, { 199, 1 }, { 200, 2 }, { 299, 2 } };
    for (auto [voice, bank] : cases)
    {
        content.reset();
        setIntParameter (param ("voice"), voice);
        content = std::make_unique<PluginEditor::Content> (*processor);
        EXPECT_EQ (content->model.bank, bank) << voice;
    }
}

TEST_F (EditorTest, TheSurfaceReloadsTheUserBankWhenItOpens)
{
    // Another instance writes slot 3 while this one's editor is closed.
    UserBank other;
    ASSERT_TRUE (other.writeSlot (3, "FROM ELSEWHERE", pfm::makeInitVoice(), 0));

    content.reset();
    content = std::make_unique<PluginEditor::Content> (*processor);
    EXPECT_EQ (processor->userBank.getSlotName (3), "FROM ELSEWHERE");
}

namespace
{
struct PanelRepaints
{
    explicit PanelRepaints (PluginEditor::Content& c) : content (c)
    {
        for (size_t i = 0; i < panels().size(); ++i)
            countRepaints (*panels()[i], &counts[i]);
        counts.fill (0); // installing a counter repaints once
    }
    ~PanelRepaints()
    {
        for (auto* p : panels())
            countRepaints (*p, nullptr);
    }
    std::array<juce::Component*, 6> panels()
    {
        return { &content.topBar, &content.voiceChart, &content.synthPanel,
                 &content.effectsBar, &content.filterStrip, &content.keyboard };
    }
    // Which panels asked for a repaint since the last call, in panel order.
    std::string take()
    {
        std::string s;
        for (auto& c : counts)
            s += c > 0 ? '1' : '0';
        counts.fill (0);
        return s;
    }
    PluginEditor::Content& content;
    std::array<int, 6> counts {};
};
} // namespace

TEST_F (EditorTest, PollingRepaintsOnlyWhatChanged)
{
    PanelRepaints repaints (*content);

    // The first tick always sees a new bank revision and, the voice not being
    // all zero, a new voice image.
    EXPECT_EQ (content->lastBankRevision, -1);
    content->poll();
    EXPECT_EQ (repaints.take(), "011000");
    EXPECT_EQ (content->lastBankRevision, processor->userBank.revision.load());
    EXPECT_EQ (content->lastVoiceImage, processor->getUiVoice().bytes);

    content->poll();
    EXPECT_EQ (repaints.take(), "000000");

    processor->setVoiceByte (21, 99);
    content->poll();
    EXPECT_EQ (repaints.take(), "001000");
    EXPECT_EQ (content->lastVoiceImage[21], 99);

    processor->userBank.clearSlot (4); // a save bumps the revision
    content->poll();
    EXPECT_EQ (repaints.take(), "010000");
}

TEST_F (EditorTest, ABoundParameterChangeRepaintsEveryPanelButTheKeyboard)
{
    PanelRepaints repaints (*content);
    content->model.gain->setValue (-12.0f);
    EXPECT_EQ (repaints.take(), "111110");
}

//==============================================================================
class EditorWindowTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (ProcessorTest::SetUp());
        block();
        window.reset (dynamic_cast<PluginEditor*> (processor->createEditorIfNeeded()));
        ASSERT_NE (window, nullptr);
    }

    void TearDown() override
    {
        if (window != nullptr)
            processor->editorBeingDeleted (window.get());
        window.reset();
        ProcessorTest::TearDown();
    }

    float scale() { return EditorTestAccess::content (*window).getTransform().mat00; }

    std::unique_ptr<PluginEditor> window;
};

TEST_F (EditorWindowTest, ScalesTheSurfaceUniformlyWithTheWidth)
{
    EXPECT_EQ (window->getWidth(), 960);
    EXPECT_EQ (window->getHeight(), 827);
    EXPECT_FLOAT_EQ (scale(), 1.0f);

    const struct { int askedWidth, askedHeight, width; float scale; } cases[] = {
        { 720, 620, 720, 0.75f }, { 1920, 1654, 1920, 2.0f }, { 300, 300, 720, 0.75f }, { 4000, 3000, 1920, 2.0f },
    };
    for (const auto& c : cases)
    {
        window->setBoundsConstrained ({ 0, 0, c.askedWidth, c.askedHeight });
        EXPECT_EQ (window->getWidth(), c.width) << c.askedWidth;
        EXPECT_NEAR ((double) window->getWidth() / window->getHeight(), 960.0 / 827.0, 0.01);
        EXPECT_FLOAT_EQ (scale(), c.scale);

        const auto t = EditorTestAccess::content (*window).getTransform();
        EXPECT_EQ (t.mat11, c.scale);
        EXPECT_EQ (t.mat02, 0.0f);
        EXPECT_EQ (t.mat12, 0.0f);
    }

    // At 1920 wide the surface fills the window: a gap of the surface shows
    // at twice its logical position.
    window->setBoundsConstrained ({ 0, 0, 1920, 1654 });
    const auto image = render (*window);
    EXPECT_EQ (image.getPixelAt (16, 600), Palette::background);
}

TEST_F (EditorWindowTest, OpeningAndClosingLeavesTheProcessorPlaying)
{
    std::atomic<bool> running { true };
    std::atomic<int> loudBlocks { 0 };
    std::thread audio ([&]
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        while (running)
        {
            const auto out = runBlock (*processor, midi, blockSize);
            midi.clear();
            if (std::any_of (out.begin(), out.end(), [] (float s) { return std::abs (s) > 1.0e-3f; }))
                ++loudBlocks;
        }
    });

    for (int i = 0; i < 20; ++i)
    {
        processor->editorBeingDeleted (window.get());
        window.reset (dynamic_cast<PluginEditor*> (processor->createEditorIfNeeded()));
        window->setBoundsConstrained ({ 0, 0, 720 + 60 * i, 620 + 52 * i });
        EditorTestAccess::tick (*window);
    }

    // Waits for a loud block, for ten seconds at the most: on a busy
    // machine the audio thread may get no time for a while.
    const int before = loudBlocks.load();
    for (int waited = 0; waited < 10000 && loudBlocks.load() <= before; waited += 10)
        juce::Thread::sleep (10);
    running = false;
    audio.join();
    EXPECT_GT (loudBlocks.load(), before);
}

TEST_F (EditorTest, ClosingTheEditorMidDragEndsEveryGesture)
{
    HostWatcher host (*processor);

    // The mouse goes down on every control that drags, and never comes up.
    content->topBar.mouseDown (mouseAt (content->topBar, { 700, 50 }));        // parameter display
    content->effectsBar.mouseDown (mouseAt (content->effectsBar, { 900, 40 })); // VOLUME
    content->synthPanel.mouseDown (mouseAt (content->synthPanel, { 40, 40 }));  // PANEL row 0
    content->model.filterType->setValue (1.0f);
    content->filterStrip.mouseDown (mouseAt (content->filterStrip, { 600, 30 })); // CUTOFF
    content->filterStrip.mouseDown (mouseAt (content->filterStrip, { 800, 30 })); // a second pointer: RESONANCE
    content.reset();

    std::map<std::string, int> open;
    for (const auto& e : host.events)
        open[e.id.toStdString()] += e.kind == HostWatcher::Event::begin ? 1 : e.kind == HostWatcher::Event::end ? -1 : 0;
    for (const auto& [id, count] : open)
        EXPECT_EQ (count, 0) << id;
    EXPECT_EQ (open.count ("gain"), 1u);
    EXPECT_EQ (open.count ("filterResonance"), 1u);
}

TEST_F (EditorTest, AHostWritingOnAGestureEndWhileTheEditorClosesReachesNoPanel)
{
    // A host that answers the end of a gesture by writing the parameter.
    struct WritingHost : HostWatcher
    {
        using HostWatcher::HostWatcher;
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override
        {
            HostWatcher::audioProcessorParameterChangeGestureEnd (p, index);
            auto* parameter = processor.getParameters()[index];
            parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 1.0f : 0.0f);
        }
    } host (*processor);

    // The top bar goes last of the panels, so its drag ends after the others are gone.
    content->topBar.mouseDown (mouseAt (content->topBar, { 700, 50 }));
    int repaints = 0;
    content->model.onChange = [&repaints] { ++repaints; };
    content.reset();

    ASSERT_FALSE (host.events.empty());
    EXPECT_EQ (host.events.back().kind, HostWatcher::Event::value); // the host's write came through
    EXPECT_EQ (repaints, 0);
}
