// SPDX-License-Identifier: GPL-3.0-or-later
// Prints a 64-bit FNV-1a hash of the exact output bits of fixed scenarios: the
// bare chip under random register writes, the synth with every ROM voice, and
// the whole processor with every filter type and mode at three host rates.
// Run it before and after an optimisation and compare: any changed line means
// the optimisation changed the sound.
//
//   pfm_render_hash > before.txt   (optimise, rebuild)   pfm_render_hash | diff before.txt -
//
// pfm_engine_hash runs the chip and synth scenarios alone and needs no framework.
#include <cmath>
#include <cstdio>
#include <vector>

#if defined (PFM_HASH_PROCESSOR)
 #include <juce_events/juce_events.h>
 #include "AppDataFolder.h"
 #include "ProcessorScenario.h"
#else
 #include "Scenarios.h"
#endif

namespace
{

class Hash
{
public:
    template <typename T>
    void add (const T* values, std::size_t count) noexcept
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (values);
        for (std::size_t i = 0; i < count * sizeof (T); ++i)
        {
            value ^= bytes[i];
            value *= 0x100000001b3ull;
        }
    }

    unsigned long long value = 0xcbf29ce484222325ull;
};

// A small deterministic generator, so every run writes the same registers.
class Lcg
{
public:
    std::uint32_t next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }

private:
    std::uint32_t state = 12345u;
};

Hash total;

void print (const char* name, const Hash& hash)
{
    std::printf ("%-40s %016llx\n", name, hash.value);
    total.add (&hash.value, 1);
}

void chipScenarios()
{
    pfm::Chip chip;
    bench::keyTwelveChannels (chip);

    Hash held;
    std::vector<std::int32_t> out (57292);
    chip.generate (out.data(), static_cast<int> (out.size()));
    held.add (out.data(), out.size());
    print ("chip/held", held);

    // Random bytes to random addresses between short runs reach every register,
    // key-on pattern and waveform, feedback and modulation setting.
    Lcg random;
    Hash writes;
    for (int round = 0; round < 4000; ++round)
    {
        for (int w = 0; w < 4; ++w)
            chip.write (static_cast<std::uint8_t> (random.next()), static_cast<std::uint8_t> (random.next()));

        const int count = 1 + static_cast<int> (random.next() % 64);
        chip.generate (out.data(), count);
        writes.add (out.data(), static_cast<std::size_t> (count));

        const auto state = chip.channelState (round % 12);
        writes.add (&state.frequency, 1);
        writes.add (&state.level, 1);
    }
    print ("chip/random-writes", writes);
}

void synthScenarios()
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int sub = 0; sub <= 2; ++sub)
        {
            pfm::Synth synth;
            bench::holdTwelveNotes (synth, rate, sub);

            Hash hash;
            std::vector<float> out (512);
            for (int block = 0; block < 200; ++block)
            {
                // Bend, vibrato, pedal and a few releases on the way.
                if (block == 40) synth.handleMidi (0xE0, 0x00, 0x50);
                if (block == 60) synth.handleMidi (0xB0, 1, 127);
                if (block == 80) synth.handleMidi (0xB0, 64, 127);
                if (block == 90) synth.handleMidi (0x80, bench::heldNotes[3], 0);
                if (block == 120) synth.handleMidi (0xB0, 64, 0);
                if (block == 150) synth.handleMidi (0xB0, 123, 0);
                synth.render (out.data(), static_cast<int> (out.size()));
                hash.add (out.data(), out.size());
            }

            char name[64];
            std::snprintf (name, sizeof (name), "synth/%g/sub%d", rate, sub);
            print (name, hash);
        }
    }

    // Render calls of every length from 1 to 13, as blocks split by MIDI events give them.
    for (double rate : { 44100.0, 96000.0 })
    {
        pfm::Synth synth;
        bench::holdTwelveNotes (synth, rate, 1);
        Hash hash;
        std::vector<float> out (13);
        for (int call = 0; call < 20000; ++call)
        {
            const int count = 1 + call % 13;
            synth.render (out.data(), count);
            hash.add (out.data(), static_cast<std::size_t> (count));
        }

        char name[64];
        std::snprintf (name, sizeof (name), "synth/%g/short-calls", rate);
        print (name, hash);
    }

    // Every ROM voice, as a chord that is held and then released.
    Hash voices;
    pfm::Synth synth;
    synth.setOutputRate (48000.0);
    synth.reset();
    std::vector<float> out (480);
    for (int v = 0; v < 200; ++v)
    {
        if (v >= 100 + pfm::technoVoiceCount)
            break;

        synth.voices.loadVoice (v < 100 ? pfm::factoryVoices[(std::size_t) v] : pfm::technoVoices[(std::size_t) (v - 100)]);
        for (auto note : bench::heldNotes)
            synth.handleMidi (0x90, note, static_cast<std::uint8_t> (40 + note));

        for (int block = 0; block < 20; ++block)
        {
            if (block == 12)
                synth.handleMidi (0xB0, 123, 0);
            synth.render (out.data(), static_cast<int> (out.size()));
            voices.add (out.data(), out.size());
        }
    }
    print ("synth/rom-voices", voices);
}

#if defined (PFM_HASH_PROCESSOR)
void processorScenarios()
{
    static const char* const typeNames[] = { "off", "moog", "tb303", "sh101", "wasp", "ms20" };

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int type = 0; type < 6; ++type)
        {
            for (bool highPass : { false, true })
            {
                for (float resonance : { 0.0f, 0.5f, 1.0f })
                {
                    constexpr int blockSize = 256;
                    PluginProcessor processor;
                    juce::AudioBuffer<float> buffer (2, blockSize);
                    juce::MidiBuffer midi;
                    bench::startProcessor (processor, rate, blockSize, 2, type, resonance, highPass);
                    bench::holdTwelveNotes (processor, buffer);

                    Hash hash;
                    hash.add (buffer.getReadPointer (0), blockSize);

                    const int blocks = static_cast<int> (rate / blockSize); // about a second
                    for (int block = 0; block < blocks; ++block)
                    {
                        // Sweep the cutoff over the whole range and back.
                        const float sweep = static_cast<float> (block) / static_cast<float> (blocks);
                        const float cutoff = 20.0f * std::pow (1000.0f, sweep < 0.5f ? 2.0f * sweep : 2.0f - 2.0f * sweep);
                        bench::setParameter (processor, "filterCutoff", cutoff);

                        processor.processBlock (buffer, midi);
                        hash.add (buffer.getReadPointer (0), blockSize);
                        hash.add (buffer.getReadPointer (1), blockSize);
                    }

                    char name[64];
                    std::snprintf (name, sizeof (name), "processor/%g/%s/%s/r%.1f", rate, typeNames[type],
                                   highPass ? "hp" : "lp", static_cast<double> (resonance));
                    print (name, hash);
                }
            }
        }
    }
}

#endif

} // namespace

int main()
{
    chipScenarios();
    synthScenarios();

   #if defined (PFM_HASH_PROCESSOR)
    juce::ScopedJuceInitialiser_GUI juce;
    const auto appData = juce::File::createTempFile ("pfm-hash");
    appData.createDirectory();
    AppDataFolder::setTestOverride (appData);

    processorScenarios();

    AppDataFolder::clearTestOverride();
    appData.deleteRecursively();
   #endif

    print ("total", total);
    return 0;
}
