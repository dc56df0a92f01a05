// SPDX-License-Identifier: GPL-3.0-or-later
#include "Model.h"
#include "PluginProcessor.h"

#include <cmath>

namespace editor
{
//==============================================================================
Bound::Bound (juce::RangedAudioParameter& p, std::function<void()> callback)
    : parameter (&p),
      onChange (std::move (callback)),
      attachment (p, [this] (float v)
                  {
                      // The value is stored before onChange runs, so a handler that reads value
                      // sees the new one; onChange is already set here because it is declared, and
                      // so built, before attachment.
                      value = v;
                      if (onChange)
                          onChange();
                  })
{
    attachment.sendInitialUpdate();
}

void Bound::setValue (float v)
{
    // Clamping here means a +1 or -1 step pressed at either end of the range sends the end value
    // again rather than a value outside it.
    attachment.setValueAsCompleteGesture (juce::jlimit (rangeStart(), rangeEnd(), v));
}

// Rounds the value last delivered by the attachment; it does not read the parameter afresh.
int Bound::intValue() const   { return juce::roundToInt (value); }
float Bound::rangeStart() const { return parameter->getNormalisableRange().start; }
float Bound::rangeEnd() const   { return parameter->getNormalisableRange().end; }

//==============================================================================
Model::Model (PluginProcessor& p)
    : processor (p)
{
    // The bindings call whatever onChange holds at the time, so the surface
    // can install its repaint after they exist.
    const auto bind = [this] (const char* id)
    {
        // Each id must name a parameter the processor's state holds; the assertion checks this in
        // debug builds only.
        auto* parameter = processor.parameters.getParameter (id);
        jassert (parameter != nullptr);
        return std::make_unique<Bound> (*parameter, [this]
        {
            if (onChange)
                onChange();
        });
    };

    // Each bind sends its initial update at once, but the model's onChange is still empty here, so
    // nothing repaints during construction.
    voice = bind ("voice");
    for (int i = 0; i < numVoiceParams; ++i)
        voiceParams[(size_t) i] = bind (voiceParameterIds[i]);

    vibrato = bind ("vibrato");
    sustain = bind ("sustain");
    reverb = bind ("reverb");
    portamento = bind ("portamento");
    tuning = bind ("tuning");
    bendRange = bind ("bendRange");
    gain = bind ("gain");
    sub = bind ("sub");
    subLevel = bind ("subLevel");
    filterType = bind ("filterType");
    filterMode = bind ("filterMode");
    filterCutoff = bind ("filterCutoff");
    filterResonance = bind ("filterResonance");
}

int Model::voiceNumber() const { return voice->intValue(); }
// The voice number packs bank times 100 plus slot: 215 gives slot 15 and bank 2.
int Model::voiceSlot() const   { return voiceNumber() % 100; }
int Model::voiceBank() const   { return voiceNumber() / 100; }

void Model::stepVoice (int delta)
{
    const int v = voiceNumber();
    const int base = (v / 100) * 100;
    const int slot = v % 100;

    for (int i = 1; i <= 100; ++i)
    {
        // Adding 100 before the second modulo keeps negative offsets in range: slot 3, delta -1, i
        // 5 gives (3 - 5) % 100 = -2, then 98. At i 100 the candidate is the current slot again.
        const int candidate = base + (((slot + delta * i) % 100) + 100) % 100;
        if (processor.isValidVoice (candidate))
        {
            processor.chooseVoice (candidate);
            return;
        }
    }
}

//==============================================================================
void DragState::begin (Bound& b, float pps)
{
    end();
    bound = &b;
    // The drag offsets are added to this captured value, never to the value as it moves.
    startValue = b.value;
    pixelsPerStep = pps;
    b.attachment.beginGesture();
}

void DragState::drag (const juce::MouseEvent& e)
{
    if (bound == nullptr)
        return;

    // Screen y grows downwards, so the y distance is negated to make upward travel positive.
    const int travel = horizontal ? e.getDistanceFromDragStartX() : -e.getDistanceFromDragStartY();
    // With 4 units per step, a travel of 10 gives 2.5 and rounds to 3; a travel of -6 gives -1.5
    // and rounds to -2.
    const float steps = std::round ((float) travel / pixelsPerStep); // halves away from zero
    const float v = juce::jlimit (bound->rangeStart(), bound->rangeEnd(), startValue + steps);
    bound->attachment.setValueAsPartOfGesture (v);
}

void DragState::end()
{
    // endGesture goes out only while a drag is running, so mouseUp followed by the destructor ends
    // the gesture once.
    if (bound != nullptr)
        bound->attachment.endGesture();
    bound = nullptr;
}
} // namespace editor
