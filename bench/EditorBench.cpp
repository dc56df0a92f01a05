// SPDX-License-Identifier: GPL-3.0-or-later
// The front panel: a full repaint of the whole editor (every panel, the logo
// and the keyboard pictures) into an image of the window's size, at the
// smallest, natural and largest widths, with and without held keys.
#include <benchmark/benchmark.h>

#include "Content.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

namespace
{
// A prepared processor that has run one block, so the editor shows its voice.
struct RunningProcessor
{
    RunningProcessor()
    {
        processor.setPlayConfigDetails (0, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        block();
    }

    void block()
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    PluginProcessor processor;
    juce::AudioBuffer<float> buffer { 2, 512 };
};

void BM_PaintEditor (benchmark::State& state)
{
    const int width = static_cast<int> (state.range (0));
    const bool keysHeld = state.range (1) != 0;

    RunningProcessor running;
    auto& processor = running.processor;

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    editor->setBoundsConstrained ({ 0, 0, width, width * 827 / 960 });

    if (keysHeld) // a chord from the MIDI input, lit on the keyboard
        for (int note : { 48, 52, 55, 60, 64, 67, 72 })
            processor.keyboardState.noteOn (1, note, 0.8f);
    running.block();
    juce::Thread::sleep (50); // one tick of the editor's timer lights the keys
    juce::Timer::callPendingTimersSynchronously();

    juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), false);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }

    state.counters["fps"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
    processor.editorBeingDeleted (editor.get());
}

BENCHMARK (BM_PaintEditor)
    ->ArgNames ({ "width", "keys" })
    ->ArgsProduct ({ { 720, 960, 1920 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond);

// One tick of the editor's 33 ms timer when nothing changed: the keyboard
// state, the USER bank revision and the voice mirror are read and compared,
// and nothing is repainted.
void BM_TimerTickIdle (benchmark::State& state)
{
    RunningProcessor running;
    auto& processor = running.processor;

    PluginEditor::Content content (processor);
    content.poll();

    for (auto _ : state)
        content.poll();
}

BENCHMARK (BM_TimerTickIdle)->Unit (benchmark::kNanosecond);

} // namespace
