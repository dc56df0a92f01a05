// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorTestSupport.h"

#include <thread>

using namespace editor;

namespace
{
// Fixture that builds a Model on the processor set up by ProcessorTest, so each test starts with a
// fresh model on a fresh processor.
class ModelTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base setup stops here, before a Model is constructed from a
        // processor that was never made.
        ASSERT_NO_FATAL_FAILURE (ProcessorTest::SetUp());
        model = std::make_unique<Model> (*processor);
    }

    void TearDown() override
    {
        // The model is released before the base teardown runs, which reverses the order in which
        // the two were built.
        model.reset();
        ProcessorTest::TearDown();
    }

    void setVoice (int v)
    {
        // The assertion makes a case fail at once if the voice binding does not land exactly on
        // the requested number.
        model->voice->setValue ((float) v);
        ASSERT_EQ (model->voiceNumber(), v);
    }

    std::unique_ptr<Model> model;
};
} // namespace

// A Bound already holds the parameter's value, 7, both as a float and as an int, when its
// constructor returns, and it runs its callback once during construction.
TEST_F (ModelTest, ABindingHoldsTheValueBeforeItsConstructorReturns)
{
    setIntParameter (param ("decay2"), 7);

    int calls = 0;
    Bound bound (param ("decay2"), [&] { ++calls; });
    EXPECT_EQ (bound.value, 7.0f);
    EXPECT_EQ (bound.intValue(), 7);
    EXPECT_EQ (calls, 1);
}

TEST_F (ModelTest, SetValueSendsOneGestureOnlyWhenTheValueChanges)
{
    auto& decay = *model->voiceParams[3];
    HostWatcher host (*processor);

    // Setting the value it already holds must reach the host as nothing at all.
    decay.setValue (decay.value);
    EXPECT_TRUE (host.events.empty());

    decay.setValue (decay.rangeEnd() + 50.0f); // clamped to the end
    EXPECT_EQ (host.trace(), (std::vector<std::string> { "begin decay2", "value decay2", "end decay2" }));
    EXPECT_EQ (decay.value, decay.rangeEnd());
}

TEST_F (ModelTest, StepVoiceWrapsInsideTheBank)
{
    // Voice numbers are bank * 100 + slot, and stepping wraps within the bank: 99 + 1 gives 0, 200
    // - 1 gives 299, 98 + 3 = 101 wraps to 1, and 5 - 7 = -2 wraps to 98.
    const struct { int from, delta, to; } cases[] = {
        { 99, 1, 0 }, { 199, 1, 100 }, { 299, 1, 200 }, { 200, -1, 299 }, { 98, 3, 1 }, { 5, -7, 98 },
    };
    for (const auto& c : cases)
    {
        setVoice (c.from);
        model->stepVoice (c.delta);
        EXPECT_EQ (model->voiceNumber(), c.to) << c.from << " + " << c.delta;
        EXPECT_EQ (model->voiceSlot(), c.to % 100);
        EXPECT_EQ (model->voiceBank(), c.to / 100);
    }
}

TEST_F (ModelTest, DragCountsWholeStepsFromItsStart)
{
    juce::Component surface;
    surface.setSize (400, 400);
    const juce::Point<float> down { 100.0f, 200.0f };

    auto& attack = *model->voiceParams[0];
    attack.setValue (30.0f);

    DragState drag;
    // At 4 units per step, dy -2 is half a step up and rounds away from zero to +1 (31), -6 is 1.5
    // steps and gives 32, and +1.4 is 0.35 of a step and gives no change; every offset is measured
    // from the mouse-down point, not from the previous event.
    drag.begin (attack, 4.0f);
    // Vertical: upwards raises; a half step rounds away from zero.
    const std::pair<float, float> travel[] = { { -2, 31 }, { -6, 32 }, { 2, 29 }, { 1.4f, 30 }, { 0, 30 } };
    for (auto [dy, expected] : travel)
    {
        drag.drag (mouseAt (surface, down.translated (0, dy), down));
        EXPECT_EQ (attack.value, expected) << dy;
    }
    drag.end();
    // Ending the drag clears the binding it was holding.
    EXPECT_EQ (drag.bound, nullptr);
}

TEST_F (ModelTest, DragPastTheEndHoldsItAndComesBackFromTheStart)
{
    juce::Component surface;
    surface.setSize (400, 400);
    const juce::Point<float> down { 10.0f, 10.0f };

    auto& attack = *model->voiceParams[0]; // 0..63
    attack.setValue (60.0f);
    HostWatcher host (*processor);

    DragState drag;
    // In horizontal mode, x travel counts at 2 units per step, so +20 is +10 steps, 70, which is
    // held at 63.
    drag.horizontal = true;
    drag.begin (attack, 2.0f);
    drag.drag (mouseAt (surface, down.translated (20, 0), down)); // +10 steps, held at 63
    EXPECT_EQ (attack.value, 63.0f);
    drag.drag (mouseAt (surface, down.translated (8, 0), down)); // +4 steps from 60: still the end
    EXPECT_EQ (attack.value, 63.0f);
    drag.drag (mouseAt (surface, down.translated (4, 0), down)); // +2 steps from 60
    EXPECT_EQ (attack.value, 62.0f);
    drag.end();

    // There is one begin/end pair around two value events: the second drag leaves the value at 63,
    // which it already holds, so only the first and third drags send a value.
    EXPECT_EQ (host.trace(), (std::vector<std::string> { "begin attack1", "value attack1", "value attack1",
                                                         "end attack1" }));
}

TEST_F (ModelTest, AChangeFromAnotherThreadArrivesThroughTheMessageLoop)
{
    auto& attack = *model->voiceParams[0];
    attack.setValue (10.0f);

    // The write happens on another thread, and the model's value stays 10 until the message loop
    // runs.
    std::thread ([&] { setIntParameter (param ("attack1"), 20); }).join();
    EXPECT_EQ (attack.value, 10.0f);
    pumpMessages();
    EXPECT_EQ (attack.value, 20.0f);
}
