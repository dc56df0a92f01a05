// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "VoiceParameters.h"
#include "VoiceRecord.h"

// The parameters the voice merge reads, in this order: the nine voice
// parameters (0..8), then these.
enum ParameterRef
{
    refVoice = numVoiceParameters,
    refVibrato,
    refReverb,
    refPortamento,
    refSub,
    refSustain,
    numParameterRefs
};

using ParameterValues = std::array<int, numParameterRefs>;

// The values a voice gives those parameters: its nine voice parameters, its
// switches and its effect flags, under its number (-1 for none).
inline ParameterValues valuesOfVoice (const pfm::VoiceRecord& voice, int flags, int number) noexcept
{
    ParameterValues values {};
    for (int i = 0; i < numVoiceParameters; ++i)
        values[(size_t) i] = getVoiceParameter (voice, i);
    values[refVoice] = number;
    values[refVibrato] = voiceVibrato (voice);
    values[refSustain] = voiceSustain (voice);
    values[refReverb] = (flags & pfm::voiceFlags::reverb) != 0 ? 1 : 0;
    values[refPortamento] = (flags & pfm::voiceFlags::portamento) != 0 ? 1 : 0;
    values[refSub] = pfm::voiceFlags::subOctaves (flags);
    return values;
}

// A value a selection reports to the host, with the value its parameter
// held when the selection was made. The report stands only while the
// parameter still holds that value: a value written since is a later action,
// and it wins. Kept in one atomic int (PendingHostValues), -1 for none.
struct HostReport
{
    int value = -1;
    int baseline = -1;

    static int pack (const HostReport& r) noexcept { return r.value < 0 ? -1 : (r.baseline << 16) | r.value; }

    static HostReport unpack (int packed) noexcept
    {
        return packed < 0 ? HostReport {} : HostReport { packed & 0xFFFF, packed >> 16 };
    }

    bool standsAgainst (int parameterValue) const noexcept { return value >= 0 && parameterValue == baseline; }
};

using HostReports = std::array<HostReport, numParameterRefs>;

// A voice number the editor asks the audio thread to adopt without reading
// the voice from its bank: the voice that played as `from` now lives at
// `voice` (a moved USER slot). `shown` once the parameter "voice" has been
// written; a different value of the parameter after that is a later write.
// Kept in one atomic int (PluginProcessor::requestedVoice), -1 for none.
struct VoiceRequest
{
    int voice = -1;
    int from = -1;
    bool shown = false;

    static constexpr int shownBit = 1 << 30;

    static int pack (const VoiceRequest& r) noexcept
    {
        return r.voice | ((r.from + 1) << 10) | (r.shown ? shownBit : 0);
    }

    static VoiceRequest unpack (int packed) noexcept
    {
        if (packed < 0)
            return {};
        return { packed & 0x3FF, ((packed >> 10) & 0x3FF) - 1, (packed & shownBit) != 0 };
    }
};

// The voice as the audio thread has merged it: what plays, the number it
// plays under, the voice parameter values already written into it (an edit
// is a parameter value that differs from these), and the program change it
// holds back for a hand-over that is still to be taken.
struct VoiceState
{
    pfm::VoiceRecord live;
    int current = -1;
    std::array<int, numVoiceParameters> applied {};

    // A program change that met a hand-over under way: its program number
    // (the bank is the one current when it is taken), -1 for none, and the
    // generation of the hand-over it comes after. It is taken right after
    // that hand-over, so whatever was done after the hand-over lands on top
    // of it; a later choice of voice, or a later hand-over, replaces it. One
    // whose hand-over is not yet posted keeps waiting.
    int heldProgram = -1;
    std::uint32_t heldAfter = 0;

    std::uint32_t handoverTaken = 0; // generation of the last hand-over taken
};

// A voice the message thread (or a host's thread) makes current at once: a
// restored edit buffer, a voice chosen, saved or reloaded in the editor, or a
// whole record (RANDOM).
struct VoiceHandover
{
    pfm::VoiceRecord voice;

    // The parameters as the hand-over sets them, the voice number among them
    // (the number the voice plays under). The nine voice parameters
    // are the baseline edits are measured against: a value written since,
    // by the editor or by a host on its own thread, is an edit, however long
    // the next block is in coming.
    ParameterValues values {};

    std::uint32_t generation = 0; // counts hand-overs, so a reader can tell whether this one was taken

    // Set while the hand-over is still setting its parameters: a reader then
    // takes its values instead of the half-written parameters.
    bool writing = false;
};

// What the audio thread has applied, published for the message thread
// without a lock: the audio thread marks each change of its voice state as
// it makes it, and a reader that overlapped one copies again. The audio
// thread never waits; a reader waits at most for one such change to end.
class AppliedVoiceBoard
{
public:
    // Audio thread: brackets a change of the state and everything the
    // message thread reads beside it (the queue, the requests, the values
    // waiting for the host).
    void beginChange() noexcept
    {
        sequence.store (sequence.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
    }

    void endChange (const VoiceState& s) noexcept
    {
        for (size_t i = 0; i < live.size(); ++i)
            live[i].store (s.live.bytes[i], std::memory_order_relaxed);
        current.store (s.current, std::memory_order_relaxed);
        for (size_t i = 0; i < applied.size(); ++i)
            applied[i].store (s.applied[i], std::memory_order_relaxed);
        heldProgram.store (s.heldProgram, std::memory_order_relaxed);
        heldAfter.store (s.heldAfter, std::memory_order_relaxed);
        handoverTaken.store (s.handoverTaken, std::memory_order_relaxed);
        sequence.store (sequence.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Message thread: the published state, together with whatever
    // readAlongside copies, all as of one moment between changes.
    template <typename ReadAlongside>
    VoiceState read (ReadAlongside&& readAlongside) const
    {
        for (;;)
        {
            const auto before = sequence.load (std::memory_order_acquire);
            if ((before & 1) != 0)
            {
                std::this_thread::yield();
                continue;
            }

            VoiceState s;
            for (size_t i = 0; i < live.size(); ++i)
                s.live.bytes[i] = live[i].load (std::memory_order_relaxed);
            s.current = current.load (std::memory_order_relaxed);
            for (size_t i = 0; i < applied.size(); ++i)
                s.applied[i] = applied[i].load (std::memory_order_relaxed);
            s.heldProgram = heldProgram.load (std::memory_order_relaxed);
            s.heldAfter = heldAfter.load (std::memory_order_relaxed);
            s.handoverTaken = handoverTaken.load (std::memory_order_relaxed);
            readAlongside();

            std::atomic_thread_fence (std::memory_order_acquire);
            if (sequence.load (std::memory_order_relaxed) == before)
                return s;
        }
    }

private:
    std::atomic<std::uint32_t> sequence { 0 }; // odd while a change is under way
    std::array<std::atomic<std::uint8_t>, 32> live {};
    std::atomic<int> current { -1 };
    std::array<std::atomic<int>, numVoiceParameters> applied {};
    std::atomic<int> heldProgram { -1 };
    std::atomic<std::uint32_t> heldAfter { 0 };
    std::atomic<std::uint32_t> handoverTaken { 0 };
};
