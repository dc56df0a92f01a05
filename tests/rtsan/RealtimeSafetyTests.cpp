// SPDX-License-Identifier: GPL-3.0-or-later
// Drives processBlock through every path of the audio thread with
// RealtimeSanitizer watching: an allocation, a free, a lock or a blocking
// system call inside a block aborts the test, except the waits that
// rtsan.supp names. Everything a host or the editor does between blocks
// (parameter changes, state, byte writes, rate changes) runs outside the
// real-time scope, as it does on the message thread.
#include "ProcessorFixture.h"
#include "RomBanks.h"

#include <sanitizer/rtsan_interface.h>

#include <mutex>
#include <thread>

#if ! (defined (__has_feature) && __has_feature (realtime_sanitizer))
 #error "Build these tests with -fsanitize=realtime (PFM_SANITIZER=realtime)"
#endif

// Read by the sanitizer's runtime at start-up, so the binary carries its own
// suppressions wherever it is run from.
extern "C" const char* __rtsan_default_options();
extern "C" const char* __rtsan_default_options()
{
    return "halt_on_error=true:suppressions=" PFM_RTSAN_SUPPRESSIONS
           ":external_symbolizer_path=" PFM_LLVM_SYMBOLIZER;
}

namespace
{

// The compiler cannot prove processBlock non-blocking (that is what the
// sanitizer checks at run time), so its static warnings are off here.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wfunction-effects"

void realtimeBlock (PluginProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) [[clang::nonblocking]]
{
    p.processBlock (buffer, midi);
}

template <typename Function>
void inRealtimeScope (Function&& f) [[clang::nonblocking]]
{
    f();
}

#pragma clang diagnostic pop

void escape (void* p)
{
    asm volatile ("" : : "g"(p) : "memory");
}

// A host's block: buffers made beforehand, MIDI room reserved beforehand.
struct HostBlock
{
    HostBlock (int channels, int samples) : buffer (channels, samples) { midi.ensureSize (4096); }

    juce::MidiBuffer& events() { return midi; }

    void run (PluginProcessor& p)
    {
        realtimeBlock (p, buffer, midi);
        midi.clear();
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

void addEvent (juce::MidiBuffer& midi, std::initializer_list<int> bytes, int position)
{
    juce::uint8 data[3] {};
    int n = 0;
    for (int b : bytes)
        data[n++] = (juce::uint8) b;
    midi.addEvent (data, n, position);
}

// Every kind of channel message the synth reads, plus the ones it ignores.
void addPerformance (juce::MidiBuffer& midi, int blockSize)
{
    const int mid = blockSize / 2;
    for (int note = 40; note < 64; note += 2)
        addEvent (midi, { 0x90 | (note % 16), note, 100 }, note % juce::jmax (1, blockSize));
    addEvent (midi, { 0xE0, 0x00, 0x70 }, mid);        // pitch bend
    addEvent (midi, { 0xB0, 1, 127 }, mid);            // modulation wheel: vibrato
    addEvent (midi, { 0xB0, 64, 127 }, mid);           // sustain pedal
    addEvent (midi, { 0x80, 44, 0 }, mid + 1);         // note off
    addEvent (midi, { 0x90, 46, 0 }, mid + 1);         // note on with velocity 0
    addEvent (midi, { 0xA0, 48, 30 }, mid + 2);        // key pressure: ignored
    addEvent (midi, { 0xD0, 30 }, mid + 2);            // channel pressure: ignored
    addEvent (midi, { 0xF8 }, mid + 3);                // clock: ignored
    addEvent (midi, { 0xB0, 64, 0 }, blockSize - 1);
    addEvent (midi, { 0xB0, 1, 0 }, blockSize - 1);
    addEvent (midi, { 0x90, 70, 90 }, blockSize + 50); // after the block's end
    const juce::uint8 sysex[] = { 0x7D, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    midi.addEvent (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), mid);
}

void setParameter (PluginProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

} // namespace

//==============================================================================
// The harness itself: the sanitizer must be live, and the suppressions must
// be narrow (another framework lock on the audio thread still fails).
TEST (RealtimeSanitizer, CatchesAllocationsFreesAndLocksOnTheAudioThread)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_DEATH (inRealtimeScope ([] { auto* p = new float[64]; escape (p); }), "RealtimeSanitizer");

    auto* block = new float[64];
    EXPECT_DEATH (inRealtimeScope ([block] { delete[] block; }), "RealtimeSanitizer");
    delete[] block;

    std::mutex mutex;
    EXPECT_DEATH (inRealtimeScope ([&mutex] { const std::lock_guard<std::mutex> lock (mutex); }), "RealtimeSanitizer");

    juce::CriticalSection section;
    EXPECT_DEATH (inRealtimeScope ([&section] { const juce::ScopedLock lock (section); }), "RealtimeSanitizer");

    // The framework's spin lock is allowed only for its wait; trying it is a
    // plain atomic operation and never reported.
    juce::SpinLock spin;
    inRealtimeScope ([&spin] { const juce::SpinLock::ScopedTryLockType lock (spin); });
}

//==============================================================================
TEST_F (ProcessorTest, AudioThreadIsRealtimeSafeForEveryFilterRateAndLayout)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        constexpr int maxBlock = 512;
        processor->setPlayConfigDetails (0, 2, rate, maxBlock);
        processor->prepareToPlay (rate, maxBlock);

        for (int type = 0; type < 6; ++type)
        {
            for (int mode = 0; mode < 2; ++mode)
            {
                setParameter (*processor, "filterType", (float) type);
                setParameter (*processor, "filterMode", (float) mode);
                setParameter (*processor, "filterCutoff", 200.0f * (float) (type + 1));
                setParameter (*processor, "filterResonance", 0.3f * (float) mode + 0.1f * (float) type);

                for (const auto& [channels, samples] : { std::pair { 2, maxBlock }, { 1, 64 }, { 2, 1 }, { 1, 0 }, { 0, 64 } })
                {
                    HostBlock block (channels, samples);
                    addPerformance (block.events(), samples);
                    block.run (*processor);
                    block.run (*processor);
                }
            }
        }
    }
}

TEST_F (ProcessorTest, AudioThreadIsRealtimeSafeThroughHostParameterChanges)
{
    HostBlock block (2, 256);
    addPerformance (block.events(), 256);
    block.run (*processor);

    // Every parameter at its ends and in between, one change per block and all at once.
    juce::Random random (7);
    const auto& parameters = processor->getParameters();
    for (int round = 0; round < 3; ++round)
    {
        for (auto* parameter : parameters)
        {
            const float value = round == 0 ? 0.0f : round == 1 ? 1.0f : random.nextFloat();
            parameter->setValueNotifyingHost (value);
            block.run (*processor);
        }
    }

    for (int round = 0; round < 20; ++round)
    {
        for (auto* parameter : parameters)
            parameter->setValueNotifyingHost (random.nextFloat());
        addPerformance (block.events(), 256);
        block.run (*processor);
        deliverHostUpdates();
    }
}

TEST_F (ProcessorTest, AudioThreadIsRealtimeSafeSelectingVoicesInEachBank)
{
    // A USER slot with a voice of its own.
    processor->userBank.writeSlot (12, "RT", pfm::technoVoices[3], 0b1011);

    HostBlock block (2, 256);
    for (int voice : { 7, 99, 105, 150, 212, 299 })
    {
        setIntParameter (*processor->parameters.getParameter ("voice"), voice);
        addPerformance (block.events(), 256);
        block.run (*processor);
        EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*processor), voice);
        deliverHostUpdates();
    }

    // Program changes select within the bank that plays, at the event's position.
    for (int voice : { 3, 110, 212 })
    {
        setIntParameter (*processor->parameters.getParameter ("voice"), voice);
        block.run (*processor);
        addEvent (block.events(), { 0xC0, 12 }, 100);
        addEvent (block.events(), { 0xC5, 120 }, 101); // out of range: ignored
        block.run (*processor);
        EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*processor), (voice / 100) * 100 + 12);
        deliverHostUpdates();
        block.run (*processor);
    }
    EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*processor), pfm::technoVoices[3]);

    // Saving over the playing USER voice reloads it; a moved slot is requested.
    processor->saveUserVoice (12, "AGAIN");
    block.run (*processor);
    processor->requestVoice (213);
    block.run (*processor);
    deliverHostUpdates();
    block.run (*processor);
    EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*processor), 213);

    // A number written after a request was shown: adopted, then selected over.
    processor->requestVoice (214);
    setIntParameter (*processor->parameters.getParameter ("voice"), 7);
    block.run (*processor);
    EXPECT_EQ (PluginProcessorTestAccess::currentVoice (*processor), 7);
}

TEST_F (ProcessorTest, AudioThreadIsRealtimeSafeTakingByteWritesAndRestoredState)
{
    HostBlock block (2, 128);
    block.run (*processor);

    for (int i = 0; i < 200; ++i) // more than the queue holds
        processor->setVoiceByte (i % 32, (std::uint8_t) (i * 37));
    block.run (*processor);

    processor->randomizeVoice();
    addPerformance (block.events(), 128);
    block.run (*processor);

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    setIntParameter (*processor->parameters.getParameter ("voice"), 150);
    block.run (*processor);

    processor->setStateInformation (state.getData(), (int) state.getSize());
    processor->setVoiceByte (23, 0x80);
    block.run (*processor);
    EXPECT_FALSE (PluginProcessorTestAccess::hasStateVoice (*processor));
    EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*processor)[23], 0x80);

    processor->applyVoiceRecord (pfm::factoryVoices[42]);
    block.run (*processor);
    deliverHostUpdates();
    block.run (*processor);
    EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*processor), pfm::factoryVoices[42]);
}

TEST_F (ProcessorTest, AudioThreadIsRealtimeSafeAcrossRateChanges)
{
    HostBlock block (2, 480);
    for (double rate : { 48000.0, 96000.0, 44100.0, 22050.0, 192000.0, 48000.0 })
    {
        processor->prepareToPlay (rate, 480); // with no block running, as the host does
        addPerformance (block.events(), 480);
        block.run (*processor);
        block.run (*processor);
    }
}

TEST_F (ProcessorTest, AudioThreadWaitsOnlyForTheKeyboardAndBankLocks)
{
    HostBlock block (2, 256);
    block.run (*processor);

    // Notes from the on-screen keyboard are merged under its lock.
    processor->keyboardState.noteOn (1, 60, 0.8f);
    processor->keyboardState.noteOn (1, 64, 0.8f);
    block.run (*processor);
    processor->keyboardState.allNotesOff (1);
    block.run (*processor);

    // A USER voice selected while the message thread holds the bank's lock:
    // the audio thread spins (and yields) until the copy can be made.
    processor->userBank.writeSlot (4, "HELD", pfm::factoryVoices[9], 0);
    setIntParameter (*processor->parameters.getParameter ("voice"), 204);

    processor->userBank.lock.enter();
    std::thread audio ([this, &block] { block.run (*processor); });
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    processor->userBank.lock.exit();
    audio.join();

    EXPECT_EQ (PluginProcessorTestAccess::liveVoice (*processor), pfm::factoryVoices[9]);
}
