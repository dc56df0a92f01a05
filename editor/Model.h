// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class PluginProcessor;

namespace editor
{
// One parameter as the editor sees it: the last value delivered on the
// message thread, and the way back to the host through the attachment.
struct Bound
{
    // Delivers the parameter's current value (and calls onChange once) before
    // returning, so a new binding never shows a stale 0.
    Bound (juce::RangedAudioParameter& parameter, std::function<void()> onChange);

    // Clamps to the range and sends begin, value and end to the host, or
    // nothing when the snapped value equals the parameter's current one.
    void setValue (float v);

    int intValue() const;
    float rangeStart() const;
    float rangeEnd() const;

    juce::RangedAudioParameter* parameter;
    std::function<void()> onChange;
    float value = 0.0f;
    juce::ParameterAttachment attachment; // last: detached first on destruction

    JUCE_DECLARE_NON_COPYABLE (Bound)
};

// The nine voice parameters as the top bar and the PANEL rows show them.
constexpr int numVoiceParams = 9;
inline constexpr const char* voiceParamLabels[numVoiceParams] = {
    "Attack", "Attack", "Decay", "Decay", "Frequency", "Frequency", "Feedback", "Mod level", "Total level"
};
// 0 = OP1 (modulator), 1 = OP2 (carrier), -1 = the whole voice.
inline constexpr int voiceParamOps[numVoiceParams] = { 0, 1, 0, 1, 0, 1, -1, -1, -1 };

// The editor's shared state: every binding, the selected voice parameter,
// the synth panel's view and the voice chart's tab.
struct Model
{
    explicit Model (PluginProcessor& processor);

    // Moves to the next valid voice delta slots away, wrapping inside the
    // current bank and skipping its empty slots.
    void stepVoice (int delta);

    int voiceNumber() const;
    int voiceSlot() const;
    int voiceBank() const;

    PluginProcessor& processor;
    std::function<void()> onChange;

    std::unique_ptr<Bound> voice, vibrato, sustain, reverb, portamento, tuning, bendRange, gain,
                           sub, subLevel, filterType, filterMode, filterCutoff, filterResonance;
    std::array<std::unique_ptr<Bound>, numVoiceParams> voiceParams;

    int selectedParam = 0;
    bool deepEdit = false;
    int bank = 0; // 0 FACTORY, 1 TECHNO/ELECTRO, 2 USER

    JUCE_DECLARE_NON_COPYABLE (Model)
};

// A mouse drag that turns travel into whole parameter steps, always counted
// from where the drag began so that returning to the start restores the value.
struct DragState
{
    DragState() = default;

    // A drag still running when its panel goes (the editor closed with the
    // mouse held down) ends its gesture, so the host is never left in one.
    ~DragState() { end(); }

    // Ends a drag still running first (a second pointer pressing elsewhere).
    void begin (Bound& b, float pixelsPerStep);
    void drag (const juce::MouseEvent& e);
    void end();

    Bound* bound = nullptr;
    float startValue = 0.0f;
    float pixelsPerStep = 4.0f;
    bool horizontal = false; // rightwards raises; otherwise upwards raises

    JUCE_DECLARE_NON_COPYABLE (DragState)
};
} // namespace editor
