// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "RomBanks.h"

#include <cmath>

namespace
{

float decibelsToGain (float decibels) noexcept
{
    return juce::Decibels::decibelsToGain (decibels); // 0 at or below -100 dB
}

} // namespace

// Precondition: `ref` is one of the named ParameterRefs or 0..8; any other value falls to the
// default branch and is used as an index into the nine voiceParams.
std::atomic<int>& PendingHostValues::at (int ref) noexcept
{
    switch (ref)
    {
        case refVoice:      return voice;
        case refVibrato:    return vibrato;
        case refSustain:    return sustain;
        case refReverb:     return reverb;
        case refPortamento: return portamento;
        case refSub:        return sub;
        default:            return voiceParams[(size_t) ref];
    }
}

// Each slot is loaded on its own, so a store landing between two loads can show in one slot and
// not in another. syncParameters therefore reads the reports before the parameters.
HostReports PendingHostValues::read() noexcept
{
    HostReports reports {};
    for (int ref = 0; ref < numParameterRefs; ++ref)
        reports[(size_t) ref] = HostReport::unpack (at (ref).load());
    return reports;
}

// Stores -1, the "nothing to report" mark, in every slot.
void PendingHostValues::clear() noexcept
{
    for (int ref = 0; ref < numParameterRefs; ++ref)
        at (ref).store (-1);
}

//==============================================================================
PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PelkoraFM", createLayout())
{
    // A missing id only asserts in debug builds; in a release build the handle comes back null.
    const auto find = [this] (const char* id)
    {
        auto* p = parameters.getParameter (id);
        jassert (p != nullptr);
        return p;
    };

    parameterRefs[refVoice] = find ("voice");
    parameterRefs[refVibrato] = find ("vibrato");
    parameterRefs[refSustain] = find ("sustain");
    parameterRefs[refReverb] = find ("reverb");
    parameterRefs[refPortamento] = find ("portamento");
    parameterRefs[refSub] = find ("sub");

    // The nine voice parameters take refs 0..8, the slots that PendingHostValues::at maps to
    // voiceParams.
    for (int i = 0; i < numVoiceParameters; ++i)
    {
        parameterRefs[(size_t) i] = find (voiceParameterIds[i]);
    }

    // -1 marks a value as not yet applied, so the first block applies each one. Tuning uses its
    // own mark, tuningNotApplied (999), as tookHandover does.
    lastParameterValues.fill (-1);
    lastParameterValues[lastTuning] = tuningNotApplied;

    bendRangeParam = find ("bendRange");
    tuningParam = find ("tuning");
    analogParam = find ("analog");
    filterTypeParam = find ("filterType");
    filterModeParam = find ("filterMode");
    filterCutoffValue = parameters.getRawParameterValue ("filterCutoff");
    filterResonanceValue = parameters.getRawParameterValue ("filterResonance");
    subLevelValue = parameters.getRawParameterValue ("subLevel");
    gainValue = parameters.getRawParameterValue ("gain");

    // The power-on voice starts selected and applied, with the parameters as
    // they now stand as its baseline: a host or the editor may change them
    // long before the first block, and those changes must reach the sound.
    currentVoice = parameterAsInt (*parameterRefs[refVoice]);
    liveVoice = getVoiceRecord (currentVoice);
    for (int i = 0; i < numVoiceParameters; ++i)
        lastParameterValues[(size_t) i] = parameterAsInt (*parameterRefs[(size_t) i]);
    synth.voices.loadVoice (liveVoice);

    for (size_t i = 0; i < uiVoice.size(); ++i)
        uiVoice[i].store (liveVoice.bytes[i]);
    for (auto& byte : voiceByteWrites)
        byte.store (-1);

    // Publishes the power-on state on the board, so pendingVoice finds a valid applied state even
    // before the first block runs.
    appliedVoice.beginChange();
    appliedVoice.endChange (voiceState());
}

PluginProcessor::~PluginProcessor() = default;

//==============================================================================
const juce::String PluginProcessor::getName() const { return "Pelkora FM"; }

double PluginProcessor::getTailLengthSeconds() const { return 2.0; }
bool PluginProcessor::acceptsMidi() const { return true; }
bool PluginProcessor::producesMidi() const { return false; }
bool PluginProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* PluginProcessor::createEditor() { return new PluginEditor (*this); }
bool PluginProcessor::hasEditor() const { return true; }

// Only mono or stereo output is accepted. processBlock renders into channel 0 and copies it to the
// rest.
bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void PluginProcessor::releaseResources() {}

//==============================================================================
void PluginProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    synth.setOutputRate (sampleRate);
    synth.reset();

    vintageFilter.prepare (sampleRate, samplesPerBlock);

    // The reported latency is the sum of the filter's and the synth's.
    setLatencySamples (vintageFilter.getLatencySamples() + synth.latencySamples());

    outputGain.reset (sampleRate, gainRampSeconds);
    // Starts at the target without a ramp, so the first block does not glide in from a stale gain.
    outputGain.setCurrentAndTargetValue (decibelsToGain (gainValue->load()));
}

float PluginProcessor::softClip (float y) noexcept
{
    const auto magnitude = std::abs (y);
    // For y = 1.0: (1.0 - 0.7) / 0.3 = 1, tanh(1) ≈ 0.762, giving 0.7 + 0.3 * 0.762 ≈ 0.929. Large
    // inputs approach 1.0, and copysign keeps the sign.
    if (! (magnitude > softClipThreshold))
        return y; // also lets a NaN through unchanged

    return std::copysign (softClipThreshold + softClipKnee * std::tanh ((magnitude - softClipThreshold) / softClipKnee), y);
}

void PluginProcessor::renderSegment (float* out, int start, int end) noexcept
{
    // Nothing renders when there is no channel or the range is empty.
    if (out != nullptr && end > start)
        synth.render (out + start, end - start);
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();

    // The block-start merge runs before this block's MIDI, so a program change below lands on top
    // of it.
    syncParameters();

    // The final `true` merges the keyboard state's own events (such as the editor keyboard's) into
    // midiMessages before they are read.
    keyboardState.processNextMidiBuffer (midiMessages, 0, n, true);

    buffer.clear();

    // The bus layout never gives a block without channels, but should one
    // come, its MIDI still reaches the synth: a note-off lost here would
    // leave its note sounding for good. There is nothing to render into.
    float* out = buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr;

    int last = 0;
    for (const auto event : midiMessages)
    {
        // Positions are clamped to 0..n. Because `last` never moves back, an event earlier than
        // one already handled renders nothing before it.
        const int pos = juce::jlimit (0, n, event.samplePosition);
        renderSegment (out, last, pos);
        last = juce::jmax (last, pos);

        const auto* data = event.data;
        const int size = event.numBytes;
        if (size < 1)
            continue;

        const int status = data[0];

        // A program change on any channel. Programs 100 and above are ignored, since a program
        // picks slot 0..99 of the current bank.
        if ((status & 0xF0) == 0xC0)
        {
            if (size >= 2 && data[1] < 100)
                handleProgramChange (data[1]);
        }
        else if ((size == 2 || size == 3) && status >= 0x80 && status <= 0xEF)
        {
            synth.handleMidi ((std::uint8_t) status, data[1], size == 3 ? data[2] : (std::uint8_t) 0);
        }
    }
    renderSegment (out, last, n);

    if (out == nullptr)
        return;

    // 13 dB is a gain of about 4.47, applied before the filter and the soft clip.
    const float makeup = decibelsToGain (makeupGainDb);
    juce::FloatVectorOperations::multiply (out, makeup, n);

    // The filter settings are read on every block, and the type is clamped to 0..5. Mode 1 selects
    // high pass.
    vintageFilter.requestedType = juce::jlimit (0, 5, parameterAsInt (*filterTypeParam));
    vintageFilter.requestedHighPass = parameterAsInt (*filterModeParam) == 1;
    vintageFilter.cutoffHz = VintageFilter::clampCutoff (filterCutoffValue->load());
    vintageFilter.resonance = VintageFilter::clampResonance (filterResonanceValue->load());
    vintageFilter.process (out, n);

    // The gain advances one step per sample, so a change ramps over gainRampSeconds (0.02 s)
    // instead of jumping.
    for (int i = 0; i < n; ++i)
        out[i] = softClip (outputGain.getNextValue() * out[i]);

    // The output is mono: channel 0 is copied to every other channel.
    if (n > 0)
        for (int ch = 1; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, buffer, 0, 0, n);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The entry point the plug-in wrapper calls to create each instance.
    return new PluginProcessor();
}
