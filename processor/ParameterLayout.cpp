// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParameterLayout.h"
#include "PluginProcessor.h"
#include "RomBanks.h"

#include <cmath>

// Chooses the unit before rounding, so 999.6 Hz rounds to "1000 Hz" rather than switching to kHz.
// From 1000 Hz up, kHz shows two decimals below 10 kHz and one above.
juce::String cutoffValueToText (float hz)
{
    if (hz < 1000.0f)
        return juce::String ((int) std::nearbyint (hz)) + " Hz";

    return juce::String (hz / 1000.0f, hz < 10000.0f ? 2 : 1) + " kHz";
}

juce::String resonanceValueToText (float resonance)
{
    // Shows resonance 0..1 as a rounded percentage, so 0.5 reads "50%".
    return juce::String ((int) std::nearbyint (resonance * 100.0f)) + "%";
}

float cutoffFrom0to1 (float rangeStart, float rangeEnd, float normalised)
{
    return rangeStart * std::pow (rangeEnd / rangeStart, normalised);
}

// Inverse of cutoffFrom0to1: 2000 Hz gives log(100) / log(1000) = 2/3.
float cutoffTo0to1 (float rangeStart, float rangeEnd, float hz)
{
    return std::log (hz / rangeStart) / std::log (rangeEnd / rangeStart);
}

// Snapping only clamps to the range, with no interval, so the cutoff stays continuous.
float cutoffSnap (float rangeStart, float rangeEnd, float hz)
{
    return juce::jlimit (rangeStart, rangeEnd, hz);
}

juce::NormalisableRange<float> makeCutoffRange()
{
    // The three functions replace the linear map and interval that a plain start/end range would
    // use.
    return { 20.0f, 20000.0f, cutoffFrom0to1, cutoffTo0to1, cutoffSnap };
}

namespace
{

// Every parameter is created with version 1 in its ParameterID.
void addIntParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                      const char* id, const char* name, int min, int max, int defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, name, min, max, defaultValue));
}

void addBoolParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                       const char* id, const char* name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue));
}

void addChoiceParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                         const char* id, const char* name, const juce::StringArray& choices)
{
    // Every choice parameter starts at index 0, the first entry of its list.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, 0));
}

void addDecibelParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                          const char* id, const char* name, float min, float max, float defaultValue)
{
    // Linear (skew 1) range in 0.1 dB steps, labelled "dB".
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> { min, max, 0.1f, 1.0f }, defaultValue,
        juce::AudioParameterFloatAttributes().withLabel ("dB")));
}

} // namespace

juce::String PluginProcessor::voiceValueToText (int value)
{
    return getVoiceName (value);
}

juce::AudioProcessorValueTreeState::ParameterLayout PluginProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The text lambda captures this, so showing a value calls back into this processor for the
    // voice's name.
    layout.add (std::make_unique<juce::AudioParameterInt> (
        juce::ParameterID { "voice", 1 }, "Program", 0, 299, 0,
        juce::AudioParameterIntAttributes().withStringFromValueFunction (
            [this] (int value, int) { return voiceValueToText (value); })));

    // The power-on values of the voice parameters describe the power-on voice.
    const auto& powerOnVoice = pfm::factoryVoices[0];
    // Indices 0 to 8 are read from the power-on voice in the same order as the nine integer
    // parameters below.
    const auto voiceDefault = [&] (int index) { return getVoiceParameter (powerOnVoice, index); };

    addIntParameter (layout, "attack1", "Attack OP1", 0, 63, voiceDefault (0));
    addIntParameter (layout, "attack2", "Attack OP2", 0, 63, voiceDefault (1));
    addIntParameter (layout, "decay1", "Decay OP1", 0, 63, voiceDefault (2));
    addIntParameter (layout, "decay2", "Decay OP2", 0, 63, voiceDefault (3));
    addIntParameter (layout, "freq1", "Frequency OP1", 0, 15, voiceDefault (4));
    addIntParameter (layout, "freq2", "Frequency OP2", 0, 15, voiceDefault (5));
    addIntParameter (layout, "feedback", "Feedback", 0, 7, voiceDefault (6));
    addIntParameter (layout, "modLevel", "Modulation Level", 0, 99, voiceDefault (7));
    addIntParameter (layout, "totalLevel", "Total Level", 0, 99, voiceDefault (8));
    // Vibrato and sustain take their defaults from the power-on voice's bits; reverb and
    // portamento below start off whatever the voice holds.
    addBoolParameter (layout, "vibrato", "Vibrato", voiceVibrato (powerOnVoice) != 0);
    addBoolParameter (layout, "sustain", "Sustain", voiceSustain (powerOnVoice) != 0);
    addBoolParameter (layout, "reverb", "Reverb", false);
    addBoolParameter (layout, "portamento", "Portamento", false);
    addChoiceParameter (layout, "sub", "Sub", { "Off", "-1 oct", "-2 oct" });
    addChoiceParameter (layout, "filterType", "Filter Type", { "Off", "Moog", "TB-303", "SH-101", "Wasp", "MS-20" });
    addChoiceParameter (layout, "filterMode", "Filter Mode", { "LPF", "HPF" });

    // The default of 2000 Hz sits at normalised 2/3 under makeCutoffRange.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "filterCutoff", 1 }, "Filter Cutoff", makeCutoffRange(), 2000.0f,
        juce::AudioParameterFloatAttributes().withLabel ("Hz").withStringFromValueFunction (
            [] (float hz, int) { return cutoffValueToText (hz); })));

    // Resonance is linear 0..1 in steps of 0.001, matching the whole-percent text only after
    // rounding.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "filterResonance", 1 }, "Filter Resonance",
        juce::NormalisableRange<float> { 0.0f, 1.0f, 0.001f, 1.0f }, 0.0f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (
            [] (float r, int) { return resonanceValueToText (r); })));

    addDecibelParameter (layout, "subLevel", "Sub Level", -24.0f, 6.0f, -6.0f);
    // Pitch bend range defaults to its maximum of 12.
    addIntParameter (layout, "bendRange", "Pitch Bend Range", 0, 12, 12);
    addIntParameter (layout, "tuning", "Tuning", -16, 16, 0);
    // The analog output stage defaults to on.
    addBoolParameter (layout, "analog", "Analog Output Stage", true);
    addDecibelParameter (layout, "gain", "Output Gain", -24.0f, 12.0f, 0.0f);

    return layout;
}
