// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "VoiceParameters.h"
#include "VoiceRecord.h"

// The voice as the audio thread has merged it: what plays, the number it
// plays under, and the voice parameter values already written into it (an
// edit is a parameter value that differs from these).
struct VoiceState
{
    pfm::VoiceRecord live;
    int current = -1;
    std::array<int, numVoiceParameters> applied {};
};

// A voice the message thread makes current at once: a restored edit buffer,
// or a voice chosen, saved or reloaded in the editor. Its baseline is the
// voice parameters as they stood when it was made, so an edit made after it
// reaches the sound however long the next block is in coming.
struct VoiceHandover
{
    pfm::VoiceRecord voice;
    int number = 0;
    std::array<int, numVoiceParameters> baseline {};
    std::uint32_t generation = 0; // counts hand-overs, so a reader can tell whether this one was taken

    // Byte writes queued before it edited the voice it replaces: taking the
    // hand-over drops those still waiting.
    std::uint32_t writesBefore = 0;
};

// What the audio thread has applied, published for the message thread
// without a lock: the audio thread marks each change of its voice state as
// it makes it, and a reader that overlapped one copies again. The audio
// thread never waits; a reader waits at most for one such change to end.
class AppliedVoiceBoard
{
public:
    struct Copy
    {
        VoiceState state;
        int deferredProgram = -1;          // a program change the next block takes
        std::uint32_t handoverTaken = 0;   // generation of the last hand-over taken
    };

    // Audio thread: brackets a change of the state and everything the
    // message thread reads beside it (the queue, the requests, the values
    // waiting for the host).
    void beginChange() noexcept
    {
        sequence.store (sequence.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
    }

    void endChange (const Copy& c) noexcept
    {
        for (size_t i = 0; i < live.size(); ++i)
            live[i].store (c.state.live.bytes[i], std::memory_order_relaxed);
        current.store (c.state.current, std::memory_order_relaxed);
        for (size_t i = 0; i < applied.size(); ++i)
            applied[i].store (c.state.applied[i], std::memory_order_relaxed);
        deferredProgram.store (c.deferredProgram, std::memory_order_relaxed);
        handoverTaken.store (c.handoverTaken, std::memory_order_relaxed);
        sequence.store (sequence.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Message thread: the published state, together with whatever
    // readAlongside copies, all as of one moment between changes.
    template <typename ReadAlongside>
    Copy read (ReadAlongside&& readAlongside) const
    {
        for (;;)
        {
            const auto before = sequence.load (std::memory_order_acquire);
            if ((before & 1) != 0)
            {
                std::this_thread::yield();
                continue;
            }

            Copy c;
            for (size_t i = 0; i < live.size(); ++i)
                c.state.live.bytes[i] = live[i].load (std::memory_order_relaxed);
            c.state.current = current.load (std::memory_order_relaxed);
            for (size_t i = 0; i < applied.size(); ++i)
                c.state.applied[i] = applied[i].load (std::memory_order_relaxed);
            c.deferredProgram = deferredProgram.load (std::memory_order_relaxed);
            c.handoverTaken = handoverTaken.load (std::memory_order_relaxed);
            readAlongside();

            std::atomic_thread_fence (std::memory_order_acquire);
            if (sequence.load (std::memory_order_relaxed) == before)
                return c;
        }
    }

private:
    std::atomic<std::uint32_t> sequence { 0 }; // odd while a change is under way
    std::array<std::atomic<std::uint8_t>, 32> live {};
    std::atomic<int> current { -1 };
    std::array<std::atomic<int>, numVoiceParameters> applied {};
    std::atomic<int> deferredProgram { -1 };
    std::atomic<std::uint32_t> handoverTaken { 0 };
};
