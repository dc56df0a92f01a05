// SPDX-License-Identifier: GPL-3.0-or-later
//
// pfm_snapshot: renders the front panel into PNG files without a host or a
// window, so the editor can be looked at (and shown in the README) anywhere.
//
//   pfm_snapshot <output folder> [--width w]... [scene ...]
//
// Each scene is written at 960 x 827 and at 1920 x 1654 as
// <scene>-960.png and <scene>-1920.png, or at the widths given. Without
// scene names every scene is rendered. The USER bank lives in a scratch folder for the run, so nothing
// of the user's is read or written.

#include "AppDataFolder.h"
#include "Content.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "../../tests/support/QuietXErrors.h"

#include <functional>
#include <iostream>

namespace
{
// A processor and its editor, driven from the message thread alone.
struct Stage
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    Stage()
    {
        processor.setPlayConfigDetails (0, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        settle();
        editor.reset (dynamic_cast<PluginEditor*> (processor.createEditorIfNeeded()));
    }

    ~Stage()
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    // What a few blocks and timer ticks would do: the audio thread takes the
    // voice and the editor's writes, the host hears of it, the editor polls.
    void settle (juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < 4; ++i)
        {
            processor.processBlock (buffer, midi);
            midi.clear();
            processor.handleUpdateNowIfNeeded();
        }
        if (editor != nullptr)
            content().poll();
    }

    PluginEditor::Content& content()
    {
        return *dynamic_cast<PluginEditor::Content*> (editor->getChildComponent (0));
    }

    void setParameter (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    PluginProcessor processor;
    std::unique_ptr<PluginEditor> editor;
};

// A voice whose two operators have clearly different envelopes and
// waveforms, so both pictures and both DEEP EDIT columns show something.
void loadContrastingVoice (Stage& stage)
{
    auto voice = stage.processor.getUiVoice();
    const auto setOperator = [&] (int op, int attack, int decay1, int decay2, int sustainLevel, int release, int wave)
    {
        voice[6 + op] = (std::uint8_t) ((voice[6 + op] & 0xc0) | attack);
        voice[8 + op] = (std::uint8_t) ((voice[8 + op] & 0xc0) | decay1);
        voice[10 + op] = (std::uint8_t) ((wave << 6) | decay2);
        voice[12 + op] = (std::uint8_t) ((sustainLevel << 4) | release);
    };
    setOperator (0, 31, 20, 10, 4, 6, 1);
    setOperator (1, 50, 40, 3, 9, 3, 2);
    voice[0] = 0xb2; // OP1: multiple 2, detune -3
    stage.processor.applyVoiceRecord (voice);
    stage.settle();
}

// A USER bank with a few voices in it, copied from the FACTORY bank.
void fillUserBank (Stage& stage)
{
    auto& p = stage.processor;
    const std::pair<int, const char*> voices[] = { { 0, "BRASS STAB" }, { 1, "SOFT KEYS" }, { 3, "WIDE PAD" },
                                                   { 4, "ACID LINE" }, { 7, "BELL TREE" }, { 21, "FAT BASS" } };
    for (auto [slot, name] : voices)
        p.userBank.writeSlot (slot, name, p.getVoiceRecord (slot * 3), 0);
}

// The voice chosen as a click in the chart chooses it.
void showChart (Stage& stage, int voice, int tab)
{
    stage.processor.chooseVoice (voice);
    stage.content().model.bank = tab;
}

// Runs change while the bank file cannot be written.
void whileUnwritable (const std::function<void()>& change)
{
    const auto folder = AppDataFolder::get();
    const auto blocker = folder.getChildFile ("not a folder");
    blocker.replaceWithText ("x"); // a folder cannot be made inside a file
    AppDataFolder::setTestOverride (blocker);
    change();
    AppDataFolder::setTestOverride (folder);
}

// A slot move whose bank file cannot be written: the chart's alert says so.
void failMove (Stage& stage)
{
    whileUnwritable ([&] { stage.content().voiceChart.moveSlot (4, +1); });
}

// A rename that could not be written, then another instance saves that slot
// and a later load here finds it: the editor's next poll tells of it.
void replaceKeptChange (Stage& stage)
{
    whileUnwritable ([&] { stage.processor.userBank.renameSlot (4, "ACID LINE 2"); });

    UserBank other;
    other.writeSlot (4, "SAVED ELSEWHERE", stage.processor.getVoiceRecord (30), 0);

    stage.processor.userBank.load();
    stage.settle();
}

// A bank file that cannot be read, found by a load: the editor's next poll tells of it.
void findUnreadableFile (Stage& stage)
{
    const auto file = UserBank::getFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("{ \"slots\": [ { \"name\": \"BRASS STAB\", \"voi");
    stage.processor.userBank.load();
    stage.settle();
}

// The Save dialog after SAVE was pressed with no name: it stays open and says why.
void refuseNameless (Stage& stage)
{
    stage.content().voiceChart.openSave();
    for (auto* child : stage.content().getChildren())
        if (auto* dialog = dynamic_cast<juce::AlertWindow*> (child))
            for (auto* part : dialog->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (part); button != nullptr && button->getName() == "SAVE")
                    button->onClick(); // what a click ends in, without a message loop to deliver it
}

struct Scene
{
    const char* name;
    std::function<void (Stage&)> set;
};

// The scenes: what a user sees in the states worth looking at.
const std::vector<Scene>& scenes()
{
    static const std::vector<Scene> all {
        { "rest", [] (Stage&) {} },
        // Effects bar: three lamps lit, SUB at two octaves down, every field off its default.
        { "effects-on", [] (Stage& s)
          {
              s.setParameter ("vibrato", 1.0f);
              s.setParameter ("sustain", 0.0f);
              s.setParameter ("reverb", 1.0f);
              s.setParameter ("portamento", 1.0f);
              s.setParameter ("sub", 2.0f);
              s.setParameter ("subLevel", -12.5f);
              s.setParameter ("tuning", -3.0f);
              s.setParameter ("bendRange", 2.0f);
              s.setParameter ("gain", 4.5f);
          } },
        // Top bar: a voice in the second bank, the display on a parameter with no operator.
        { "top-param", [] (Stage& s)
          {
              s.setParameter ("voice", 142.0f);
              s.settle();
              s.content().model.selectedParam = 8;
          } },
        { "filter-on", [] (Stage& s)
          {
              s.setParameter ("filterType", 1.0f); // MOOG
              s.setParameter ("filterMode", 1.0f); // HPF
              s.setParameter ("filterCutoff", 640.0f);
              s.setParameter ("filterResonance", 0.72f);
          } },
        { "filter-off-moved", [] (Stage& s)
          {
              s.setParameter ("filterMode", 1.0f);
              s.setParameter ("filterCutoff", 12500.0f);
              s.setParameter ("filterResonance", 0.35f);
          } },
        { "keys-held", [] (Stage& s)
          {
              // A chord with black keys and both ends of the keyboard.
              for (int note : { 36, 48, 52, 55, 58, 61, 84 })
                  s.processor.keyboardState.noteOn (1, note, 0.8f);
          } },
        { "synth-panel", [] (Stage& stage)
          {
              loadContrastingVoice (stage);
              stage.content().model.selectedParam = 3;
          } },
        { "deep-edit", [] (Stage& stage)
          {
              loadContrastingVoice (stage);
              stage.content().model.deepEdit = true;
          } },
        { "chart-factory", [] (Stage& s) { showChart (s, 12, 0); } },
        { "chart-techno", [] (Stage& s) { showChart (s, 105, 1); } },
        { "chart-user", [] (Stage& s) { fillUserBank (s); showChart (s, 203, 2); } },
        { "chart-user-factory-voice", [] (Stage& s) { fillUserBank (s); showChart (s, 12, 2); } },
        { "save-dialog", [] (Stage& s) { fillUserBank (s); showChart (s, 12, 0); s.content().voiceChart.openSave(); } },
        { "user-save-dialog", [] (Stage& s) { fillUserBank (s); showChart (s, 207, 2); s.content().voiceChart.openSave(); } },
        { "save-needs-name", [] (Stage& s) { fillUserBank (s); showChart (s, 205, 2); refuseNameless (s); } },
        { "delete-dialog", [] (Stage& s) { fillUserBank (s); showChart (s, 204, 2); s.content().voiceChart.openDelete (4); } },
        { "not-saved-alert", [] (Stage& s) { fillUserBank (s); showChart (s, 204, 2); failMove (s); } },
        { "replaced-alert", [] (Stage& s) { fillUserBank (s); showChart (s, 204, 2); replaceKeptChange (s); } },
        { "not-read-alert", [] (Stage& s) { showChart (s, 12, 2); findUnreadableFile (s); } },
    };
    return all;
}

bool renderScene (const Scene& scene, const juce::File& folder, const std::vector<int>& widths)
{
    Stage stage;
    scene.set (stage);
    stage.settle();

    for (int width : widths)
    {
        stage.editor->setBoundsConstrained ({ 0, 0, width, width * 827 / 960 });
        const auto image = stage.editor->createComponentSnapshot (stage.editor->getLocalBounds(), true, 1.0f);

        const auto file = folder.getChildFile (juce::String (scene.name) + "-" + juce::String (width) + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        if (! out.openedOk() || ! png.writeImageToStream (image, out))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return false;
        }
        std::cout << file.getFullPathName() << "\n";
    }
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: pfm_snapshot <output folder> [--width w]... [scene ...]\nscenes:";
        for (const auto& s : scenes())
            std::cerr << " " << s.name;
        std::cerr << "\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ignoreXErrors(); // the dialog scenes open windows on a display without a window manager

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    juce::TemporaryFile scratch;
    scratch.getFile().createDirectory();
    AppDataFolder::setTestOverride (scratch.getFile());

    juce::StringArray wanted;
    std::vector<int> widths;
    for (int i = 2; i < argc; ++i)
    {
        if (juce::String (argv[i]) == "--width" && i + 1 < argc)
            widths.push_back (juce::jlimit (720, 1920, juce::String (argv[++i]).getIntValue()));
        else
            wanted.add (argv[i]);
    }
    if (widths.empty())
        widths = { 960, 1920 };

    bool ok = true;
    for (const auto& scene : scenes())
        if (wanted.isEmpty() || wanted.contains (scene.name))
            ok = renderScene (scene, folder, widths) && ok;

    scratch.getFile().deleteRecursively();
    return ok ? 0 : 1;
}
