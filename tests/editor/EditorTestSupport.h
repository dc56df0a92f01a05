// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Content.h"
#include "PluginEditor.h"
#include "ProcessorFixture.h"

#include <vector>

namespace juce
{
// The framework's own step of its message loop (defined for each platform).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Delivers the messages waiting on the message thread: asynchronous updates,
// modal dismissals and their callbacks.
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

struct EditorTestAccess
{
    static PluginEditor::Content& content (PluginEditor& e) { return *e.content; }
    static void tick (PluginEditor& e) { e.timerCallback(); }
};

// What a host sees of the parameters: gestures and values, in order.
struct HostWatcher : juce::AudioProcessorListener
{
    explicit HostWatcher (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostWatcher() override { processor.removeListener (this); }

    struct Event
    {
        enum Kind { begin, value, end } kind;
        juce::String id;
        float normalised;
    };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override
    {
        events.push_back ({ Event::value, idOf (index), v });
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Event::begin, idOf (index), 0.0f });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Event::end, idOf (index), 0.0f });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // "begin voice", "value voice", "end voice", ... for compact comparisons.
    // Only the events of one parameter when `id` is given.
    std::vector<std::string> trace (const char* id = nullptr) const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (id == nullptr || e.id == id)
                out.push_back ((e.kind == Event::begin ? "begin " : e.kind == Event::end ? "end " : "value ")
                           + e.id.toStdString());
        return out;
    }

    juce::String idOf (int index) const
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return p->paramID;
        return {};
    }

    juce::AudioProcessor& processor;
    std::vector<Event> events;
};

// A mouse event on a component, in its own coordinates. A drag or release
// carries the point where the button went down.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position,
                                 juce::Point<float> downPosition,
                                 juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier,
                                 int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, downPosition, now, clicks, position != downPosition);
}

inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position)
{
    return mouseAt (c, position, position);
}

// Paints a component (and its children) at a scale into an opaque image.
inline juce::Image render (juce::Component& c, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) c.getWidth() * scale),
                       juce::roundToInt ((float) c.getHeight() * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
    return image;
}

inline juce::uint32 argb (const juce::Image& image, float x, float y)
{
    return image.getPixelAt ((int) x, (int) y).getARGB();
}

// An editor surface on a processor with a scratch USER bank.
class EditorTest : public ProcessorTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (ProcessorTest::SetUp());
        block(); // the first block selects the voice and fills the editor's mirror
        content = std::make_unique<PluginEditor::Content> (*processor);
    }

    void TearDown() override
    {
        content.reset();
        ProcessorTest::TearDown();
    }

    editor::Model& model() { return content->model; }

    std::unique_ptr<PluginEditor::Content> content;
};

// Counts the repaints a component asks for, through the framework's hook for
// cached component images (painting itself is skipped while it counts).
struct RepaintCounter : juce::CachedComponentImage
{
    explicit RepaintCounter (int& c) : count (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return false; }
    void releaseResources() override {}
    int& count;
};

// The component owns the counter until countRepaints (c, nullptr) or its end.
inline void countRepaints (juce::Component& c, int* count)
{
    c.setCachedComponentImage (count != nullptr ? new RepaintCounter (*count) : nullptr);
}

//==============================================================================
// Dialogs: alert windows on the editor surface. Each takes the display's
// keyboard focus as it opens: a test that opens one has "Dialog" or "Alert"
// in its suite or test name, so that ctest keeps it apart from the tests that
// need the focus (tests/CMakeLists.txt).
#include "../support/QuietXErrors.h"

// Each alert window starts as a desktop window; see QuietXErrors.h.
inline const bool editorTestsIgnoreXErrors = ignoreXErrors();

// The alert window open on the surface (the last one added), or nullptr.
inline juce::AlertWindow* openAlert (juce::Component& surface)
{
    for (int i = surface.getNumChildComponents(); --i >= 0;)
        if (auto* window = dynamic_cast<juce::AlertWindow*> (surface.getChildComponent (i)))
            if (window->isCurrentlyModal (false))
                return window;

    return nullptr;
}

// A key pressed while the dialog has the keyboard focus and its text field
// lets the key pass (return and escape do).
inline void pressKey (juce::AlertWindow& window, int keyCode)
{
    static_cast<juce::Component&> (window).keyPressed (juce::KeyPress (keyCode)); // protected in the window
    pumpMessages();
}

// The voice chart on the surface, with a voice playing and USER slots filled.
class ChartTest : public EditorTest
{
protected:
    editor::VoiceChart& chart() { return content->voiceChart; }

    void click (juce::Point<float> p) { chart().mouseDown (mouseAt (chart(), p)); }
    void click (juce::Rectangle<float> r) { click (r.getCentre()); }

    // Selects the voice as the host would, and lets the audio thread take it.
    void playVoice (int voice)
    {
        setIntParameter (param ("voice"), voice);
        block();
        deliverHostUpdates();
    }

    void fillUserSlot (int slot, const char* name, int romVoice = 3)
    {
        ASSERT_TRUE (processor->userBank.writeSlot (slot, name, processor->getVoiceRecord (romVoice), 0));
    }
};
