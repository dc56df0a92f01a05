// SPDX-License-Identifier: GPL-3.0-or-later
// Any MIDI bytes at any positions through processBlock, with the filter type,
// mode, host rate and layout taken from the input's first byte. The output
// must stay finite and within the soft clip's bound.
#include "FuzzSupport.h"
#include "PluginProcessor.h"

#include <array>
#include <cmath>

namespace
{

constexpr int blockSize = 64;
constexpr int blocks = 4;

void setParameter (PluginProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    fuzz::environment();

    const int setup = data[0];
    const int channels = 1 + (setup & 1);
    const double rate = setup >> 6 == 0 ? 44100.0 : setup >> 6 == 1 ? 48000.0 : 96000.0;

    PluginProcessor processor;
    setParameter (processor, "filterType", (float) ((setup >> 1) % 6));
    setParameter (processor, "filterMode", (float) ((setup >> 4) & 1));
    setParameter (processor, "filterResonance", (setup >> 5) & 1 ? 1.0f : 0.3f);
    processor.setPlayConfigDetails (0, channels, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    // Events: a block and length byte (block in bits 6-7, 1 to 8 bytes in
    // bits 0-2), a position byte (read as -32..223, so some fall outside the
    // block) and the message bytes themselves, whatever they are.
    std::array<juce::MidiBuffer, blocks> midi;
    for (std::size_t i = 1; i + 2 < size;)
    {
        const int block = data[i] >> 6;
        const int length = 1 + (data[i] & 7);
        const int position = (int) data[i + 1] - 32;
        i += 2;
        const int available = (int) juce::jmin ((std::size_t) length, size - i);
        midi[(size_t) block].addEvent (data + i, available, position);
        i += (size_t) available;
    }

    juce::AudioBuffer<float> buffer (channels, blockSize);
    for (auto& events : midi)
    {
        processor.processBlock (buffer, events);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                PFM_FUZZ_CHECK (std::isfinite (buffer.getSample (ch, i)) && std::abs (buffer.getSample (ch, i)) <= 1.0f);
        processor.handleUpdateNowIfNeeded();
    }

    return 0;
}
