// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

#include "ParameterHelpers.h"
#include "Synth.h"
#include "UserBank.h"
#include "VintageFilter.h"
#include "VoiceParameters.h"
#include "VoiceRecord.h"
#include "VoiceSync.h"

// Values the audio thread wants the host to hear, each a packed HostReport
// (the value with its parameter's value at the selection); -1 means nothing
// to report.
struct PendingHostValues
{
    std::atomic<int> voice { -1 };
    std::array<std::atomic<int>, numVoiceParameters> voiceParams;
    std::atomic<int> vibrato { -1 };
    std::atomic<int> sustain { -1 };
    std::atomic<int> reverb { -1 };
    std::atomic<int> portamento { -1 };
    std::atomic<int> sub { -1 };

    PendingHostValues() noexcept
    {
        for (auto& v : voiceParams)
            v.store (-1);
    }

    // The value waiting for the parameter at `ref` of the voice merge's
    // parameters (a ParameterRef, or 0..8 for the nine voice parameters).
    std::atomic<int>& at (int ref) noexcept;

    HostReports read() noexcept;

    // Forgets everything waiting (a restored state makes it stale).
    void clear() noexcept;
};

// The plug-in's audio processor: one per instance of the VST3 plug-in or the
// standalone program. It owns the synth, the 24 parameters, the USER bank, the
// filter stage and everything that hands voice changes between the editor,
// the audio thread and the host.
class PluginProcessor : public juce::AudioProcessor,
                        public juce::AsyncUpdater
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    //==========================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void handleAsyncUpdate() override;

    //==========================================================================
    // Voice numbers: bank * 100 + slot over FACTORY, TECHNO/ELECTRO and USER.
    bool isValidVoice (int voice) const;
    pfm::VoiceRecord getVoiceRecord (int voice);
    int getVoiceFlags (int voice);
    juce::String getVoiceName (int voice);
    void setCurrentVoice (int voice);
    int getCurrentVoice() const;

    //==========================================================================
    // Editor hand-over (message thread).
    void setVoiceByte (int index, std::uint8_t value);
    pfm::VoiceRecord getUiVoice() const noexcept;

    // The voice as it will play once every edit and choice made so far has
    // reached the audio thread: a voice number it has still to select, byte
    // writes still queued, parameter changes it has not applied yet, and the
    // values a selection still has to report to the host. The mirror shows
    // only what the last block applied; edits build on this instead, so they
    // never carry back a stale value, whether or not a block ran in between.
    pfm::VoiceRecord getPendingVoice();
    void randomizeVoice();
    void applyVoiceRecord (const pfm::VoiceRecord& record);
    // Returns false when the USER bank file could not be written; the slot
    // still changes in memory and becomes the current voice. A slot outside
    // 0..99 changes nothing and returns false.
    bool saveUserVoice (int slot, const juce::String& name);
    void requestVoice (int voice);

    // Makes a voice current at once, as the editor's chart, arrows, Save and
    // Delete do: the voice, its number, its nine voice parameters and its
    // switches and effect flags all change now, and the next block takes the
    // voice as it stands. An edit made afterwards builds on it, whether or not
    // a block runs in between. A voice that is already current is read from
    // its bank again only when `reload` is set. An invalid number does nothing.
    void chooseVoice (int voice, bool reload = false);

    //==========================================================================
    static constexpr float makeupGainDb = 13.0f;
    static constexpr float softClipThreshold = 0.7f;
    static constexpr float softClipKnee = 0.3f;
    static constexpr double gainRampSeconds = 0.02;

    // The soft clip of the output: values above 0.7 in magnitude bend toward 1.0.
    static float softClip (float y) noexcept;

    //==========================================================================
    UserBank userBank;
    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    pfm::Synth synth;

private:
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
    juce::String voiceValueToText (int value);
    juce::ValueTree canonicalParameterTree (const juce::ValueTree& incoming) const;

    void syncParameters() noexcept;

    // The pending voice, with the parameters the merge reads as they will
    // stand once the host has heard every value waiting for it: one
    // snapshot, so the two always agree.
    struct PendingVoice
    {
        pfm::VoiceRecord record;
        ParameterValues values {};

        int vibrato() const noexcept { return values[refVibrato]; }
        int sustain() const noexcept { return values[refSustain]; }
        int flags() const noexcept;
    };
    PendingVoice pendingVoice();

    // What one block's voice merge starts from besides the state it advances.
    struct VoiceInputs;

    // How the audio thread's merge takes the requests and plays a selection.
    struct AudioSide;

    // The integer values of the parameters the merge reads, in parameterRefs order.
    ParameterValues mergeParameterValues() const noexcept;

    // The value of the parameter at `ref` once the host has heard what waits
    // for it: the report's value while the report stands, else `value`.
    int valueOnceHeard (size_t ref, const HostReport& report, int value) const noexcept;

    // The block's voice merge: a hand-over, the voice number, the nine voice
    // parameters, the queued byte writes and a program change held back for
    // the hand-over, in that order. The audio thread runs it on its own
    // state; the message thread runs it on a copy to learn what the next block
    // will play, so the two cannot tell different stories. `Side` says how the
    // requests are taken and what a selection does beyond the record.
    // Returns whether the parameters or byte writes changed the voice.
    template <typename Side>
    bool advanceVoice (VoiceState&, VoiceInputs&, Side&) noexcept;

    // Selects a voice from its bank in the merge: it plays at once, and its
    // values go to the host against `baseline`, the parameters' values as of
    // the selection (the voice number only for a program change).
    template <typename Side>
    void selectVoice (VoiceState&, VoiceInputs&, Side&, int voice, const ParameterValues& baseline, bool byProgramChange) noexcept;

    // Plays a selected voice's record and switches, and posts its values for the host.
    void publishSelection (const pfm::VoiceRecord& voice, const HostReports& reports) noexcept;
    // A MIDI program change: program 0..99 of the current voice's bank.
    void handleProgramChange (int program) noexcept;
    void renderSegment (float* out, int start, int end) noexcept;

    // lastParameterValues entries after the nine voice parameters
    enum LastValue
    {
        lastVibrato = numVoiceParameters,
        lastSustain,
        lastReverb,
        lastPortamento,
        lastBendRange,
        lastTuning,
        lastAnalog,
        lastSub,
        numLastValues
    };

    static constexpr int tuningNotApplied = 999;

    pfm::VoiceRecord liveVoice;
    std::array<juce::RangedAudioParameter*, numParameterRefs> parameterRefs {};
    int currentVoice = -1;

public:
    std::atomic<bool> reloadVoice { false };

    // A packed VoiceRequest, -1 for none: a voice number the audio thread
    // adopts without reloading once the parameter "voice" shows it. Until
    // then other values of the parameter wait; once it is marked shown, a
    // different value of the parameter is a later write that wins.
    std::atomic<int> requestedVoice { -1 };

private:
    std::array<int, numLastValues> lastParameterValues {};
    PendingHostValues pendingHostValues;

    // Guards the hand-over below. The message thread holds it while it makes
    // a voice current (a restore, a chosen voice), so that a block never acts
    // on half of it; the audio thread only tries it.
    juce::SpinLock stateVoiceLock;
    bool hasStateVoice = false;
    VoiceHandover stateVoice;

    // Lets a state read copy the last hand-over from any thread (hosts ask
    // for the state from threads of their own); held for copies only, and
    // the audio thread never takes it.
    juce::SpinLock stateVoiceCopyLock;

    // Counts hand-overs begun; the next one's generation is one more. A
    // program change that finds stateVoiceLock taken waits for that one.
    std::atomic<std::uint32_t> handoversBegun { 0 };

    // Puts hand-overs from different threads (the editor's, a host's
    // restore) in one order: each is counted, posted and finished before the
    // next is counted. The report to the host takes it too, so a value read
    // for the host before a hand-over is never set after it. The audio
    // thread never takes it.
    std::recursive_mutex handoverOrder;

    // Makes a voice current from the message thread: counts the hand-over,
    // takes stateVoiceLock for the whole of it so no block acts on half of
    // it, drops whatever waited for the host or the audio thread (byte
    // writes included: they edited the voice being replaced), and posts the
    // voice with the values it gives the parameters before setParameters sets
    // them (a state read in between takes the whole of it).
    void handOver (const pfm::VoiceRecord& voice, const ParameterValues& values,
                   const std::function<void()>& setParameters);

    // Hands a voice over with the parameters it gives: the voice number
    // (within a gesture), then each of the others that changes. A whole
    // record applied to the current voice sets the number only when it
    // changes, and each of the nine voice parameters in any case.
    void makeCurrent (const pfm::VoiceRecord& voice, const ParameterValues& values, bool wholeRecord = false);

    // The program change held back for a hand-over (see VoiceState) and
    // the last hand-over taken. Audio thread only.
    int heldProgram = -1;
    std::uint32_t heldAfter = 0;
    std::uint32_t handoverTaken = 0;

    // The audio thread's voice state as the message thread reads it.
    AppliedVoiceBoard appliedVoice;
    VoiceState voiceState() const noexcept; // the audio thread's, as the board publishes it
    void setVoiceState (const VoiceState&) noexcept;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGain;
    VintageFilter vintageFilter;

    // The editor's byte writes waiting for the next block: the last value
    // written to each byte of the voice, -1 for none. Only the last value of
    // a byte matters, so however long no block runs, no edit is lost and
    // nothing grows. The editor stores, the audio thread takes with an
    // exchange, a hand-over clears them under stateVoiceLock.
    std::array<std::atomic<int>, 32> voiceByteWrites;

    std::array<std::atomic<std::uint8_t>, 32> uiVoice;

    // Fixed handles of the parameters the audio thread reads besides parameterRefs.
    juce::RangedAudioParameter* bendRangeParam = nullptr;
    juce::RangedAudioParameter* tuningParam = nullptr;
    juce::RangedAudioParameter* analogParam = nullptr;
    juce::RangedAudioParameter* filterTypeParam = nullptr;
    juce::RangedAudioParameter* filterModeParam = nullptr;
    std::atomic<float>* filterCutoffValue = nullptr;
    std::atomic<float>* filterResonanceValue = nullptr;
    std::atomic<float>* subLevelValue = nullptr;
    std::atomic<float>* gainValue = nullptr;

    friend struct PluginProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
