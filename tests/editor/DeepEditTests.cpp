// SPDX-License-Identifier: GPL-3.0-or-later
#include "SynthPanelFixture.h"
#include "Palette.h"

#include <cmath>
#include <set>

using namespace editor;

namespace
{
// Built from deepRows on the first call and kept for the run, so every test indexes the same
// vector and references into it stay valid.
const std::vector<DeepRow>& rows()
{
    static const auto table = deepRows();
    return table;
}

juce::Point<float> centreOf (juce::Rectangle<float> r) { return r.getCentre(); }

// The frequency of a periodic signal from its rising zero crossings, each
// placed between two samples by linear interpolation.
double frequencyOf (const std::vector<float>& x, double sampleRate)
{
    // Fractional sample positions of the first and the latest rising crossing; they are only read
    // once two crossings exist.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Linear interpolation between the two samples: with x[i - 1] = -0.25 and x[i] = 0.75
            // the crossing sits 0.25 / 1.0 = 0.25 past sample i - 1.
            last = (double) (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            // The post-increment makes only the first crossing seed first.
            if (crossings++ == 0)
                first = last;
        }
    // crossings - 1 whole periods span last - first samples, so five crossings 400 samples apart
    // at 48000 Hz give 4 * 48000 / 400 = 480 Hz; fewer than two crossings give 0.
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}
} // namespace

//==============================================================================
// Where each row lives: a row that reads back what it writes could still
// sit on the wrong field (two swapped rows pass such a check).
TEST (DeepRows, EveryRowEditsItsOwnField)
{
    // One expected field: its byte, bit shift and width, the voice parameter it is tied to (-1 for
    // none), and whether it is shown inverted.
    struct Field { const char* label; int byte, shift, width, param; bool inverted; };
    constexpr int fineDetune = -1; // sign and magnitude in the high nibble
    // Bytes and tied parameters are those of the first operator; the loop below moves both up by
    // the operator's index for later operators.
    const Field operatorFields[numOperatorRows] = {
        { "Frequency",      0, 0, 4, 4, false },
        { "Fine detune",    0, 4, fineDetune, -1, false },
        { "Coarse +600c",   8, 6, 1, -1, false },
        { "Attack",         6, 0, 6, 0, false },
        { "Decay 1",        8, 0, 6, -1, false },
        { "Sustain level", 12, 4, 4, -1, true },
        { "Decay 2",       10, 0, 6, 2, false },
        { "Release",       12, 0, 4, -1, false },
        { "Sustain rel.",  19, 0, 4, -1, false },
        { "Rate scaling",   6, 6, 2, -1, false },
        { "Level scale lo", 4, 0, 4, -1, false },
        { "Level scale hi", 4, 4, 4, -1, false },
        { "AM enable",      8, 7, 1, -1, false },
    };
    // Rows from firstCommonRow on belong to no operator and keep these bytes unchanged.
    const Field commonFields[] = {
        { "Feedback",  14, 3, 3, 6, false },
        { "PM sens",   15, 4, 3, -1, false },
        { "AM sens",   15, 0, 2, -1, false },
        { "Vib delay", 21, 0, 7, -1, false },
    };

    // The loop walks numDeepRows rows, so a table of any other size fails here first.
    ASSERT_EQ (rows().size(), (size_t) numDeepRows);
    for (int i = 0; i < numDeepRows; ++i)
    {
        // Operator rows come in blocks of numOperatorRows: row numOperatorRows + 1 is operator 1's
        // Fine detune, read from byte 0 + 1.
        const int op = i < firstCommonRow ? i / numOperatorRows : -1;
        auto field = op >= 0 ? operatorFields[i % numOperatorRows] : commonFields[i - firstCommonRow];
        if (op >= 0)
        {
            field.byte += op;
            if (field.param >= 0)
                field.param += op;
        }

        const auto& row = rows()[(size_t) i];
        SCOPED_TRACE (juce::String (field.label) + " of row " + juce::String (i));
        EXPECT_EQ (juce::String (row.label), field.label);
        EXPECT_EQ (row.op, op);
        EXPECT_EQ (row.param, field.param);
        EXPECT_EQ (row.inverted, field.inverted);

        // A sign-and-magnitude field spans -7 to 7; any other field spans 0 to 2^width - 1, so a
        // width of 6 gives 0 to 63.
        const bool signMagnitude = field.width == fineDetune;
        EXPECT_EQ (row.min, signMagnitude ? -7 : 0);
        EXPECT_EQ (row.max, signMagnitude ? 7 : (1 << field.width) - 1);

        // Fine detune claims its whole nibble: 15 << 4 = 0xf0.
        const int mask = (signMagnitude ? 15 : (1 << field.width) - 1) << field.shift;
        // Filling with 0x00 and with 0xff shows that set both clears and sets the field's bits and
        // leaves every bit outside the mask, and every other byte, as it was.
        for (std::uint8_t fill : { 0x00, 0xff })
            for (int v = row.min; v <= row.max; ++v)
            {
                pfm::VoiceRecord image;
                image.bytes.fill (fill);
                row.set (image, v);

                // A negative value stores 8 plus its magnitude: -3 becomes 11, nibble 0xb.
                const int stored = signMagnitude && v < 0 ? 8 - v : v;
                auto expected = pfm::VoiceRecord();
                expected.bytes.fill (fill);
                expected[field.byte] = (std::uint8_t) ((fill & ~mask) | (stored << field.shift));
                ASSERT_EQ (image, expected) << "value " << v;
                // Reading back must return the value written, across the whole range.
                ASSERT_EQ (row.get (image), v);
            }
    }
}

TEST (DeepRows, TiedRowsReadTheFieldOfTheirParameter)
{
    // A fixed seed keeps the random images the same from run to run.
    juce::Random random (17);
    int tied = 0;
    for (const auto& row : rows())
    {
        if (row.param < 0)
            continue;
        ++tied;
        for (int n = 0; n < 50; ++n)
        {
            pfm::VoiceRecord image;
            for (auto& b : image.bytes)
                b = (std::uint8_t) random.nextInt (256);
            // On any byte contents a tied row must read the same value as the voice parameter it
            // stands for.
            EXPECT_EQ (row.get (image), getVoiceParameter (image, row.param)) << row.label;
        }
    }
    EXPECT_EQ (tied, 7); // frequency, attack and decay 2 of each operator, and feedback
}

TEST (DeepRows, FineDetuneIsSignAndMagnitude)
{
    // Operator 1's Fine detune, in the high nibble of byte 0.
    const auto& opOne = rows()[1];
    pfm::VoiceRecord image;

    // Nibble 9 is the sign bit 8 with magnitude 1, so -1; writing -3 puts nibble 0xb there and
    // keeps the low nibble 3.
    image[0] = 0x93;
    EXPECT_EQ (opOne.get (image), -1);
    opOne.set (image, -3);
    EXPECT_EQ (image[0], 0xb3);

    // Nibble 8, a negative zero, reads 0, and writing 0 stores a plain 0 nibble rather than
    // keeping the sign bit.
    image[0] = 0x85;
    EXPECT_EQ (opOne.get (image), 0);
    opOne.set (image, 0);
    EXPECT_EQ (image[0], 0x05);

    // Operator 2's field sits one byte up: nibble 0xf is 8 + 7, so -7.
    image[1] = 0xf1;
    EXPECT_EQ (rows()[numOperatorRows + 1].get (image), -7);
}

TEST (DeepRows, StepsAndTheInvertedSustainLevel)
{
    // Expected pixels per value step for a sample of rows, found by label so that row order does
    // not matter.
    const std::pair<const char*, float> steps[] = {
        { "Frequency", 5 }, { "Fine detune", 80.0f / 15 }, { "Coarse +600c", 40 }, { "Attack", 2 },
        { "Rate scaling", 20 }, { "Feedback", 10 }, { "Vib delay", 2 },
    };
    for (auto [label, pixels] : steps)
    {
        const auto row = std::find_if (rows().begin(), rows().end(),
                                       [l = juce::String (label)] (const DeepRow& r) { return l == r.label; });
        ASSERT_NE (row, rows().end()) << label;
        EXPECT_FLOAT_EQ (deepPixelsPerStep (*row), pixels) << label;
    }

    // Operator 1's Sustain level, the inverted row.
    const auto& sustainLevel = rows()[5];
    pfm::VoiceRecord image;
    image[12] = 0x2f;
    EXPECT_EQ (sustainLevel.get (image), 2);
    // The stored nibble is 2; the number shown is 15 - 2 = 13, while the bar width follows the
    // stored 2 as 2/15 of 50 units.
    EXPECT_EQ (deepRowNumber (sustainLevel, 2), 13);
    EXPECT_FLOAT_EQ (deepBarWidth (sustainLevel, 2), 50.0f * 2 / 15);
}

TEST (DeepRows, WaveformGlyphs)
{
    const juce::Rectangle<float> box { 100, 200, 17, 15 }; // centre line at 207.5, peak 5.7 above it
    // Waves 1 and 3 reach half the peak, 2.85, at points 3 and 21; point 18 of wave 2 and point 21
    // of wave 3 sit on the centre line where waves 0 and 1 are below it.
    const struct { int wave, point; float y; } cases[] = {
        { 0, 6, 207.5f - 5.7f }, { 0, 18, 207.5f + 5.7f }, { 0, 0, 207.5f },
        { 1, 3, 207.5f - 2.85f }, { 1, 21, 207.5f + 2.85f },
        { 2, 6, 207.5f - 5.7f }, { 2, 18, 207.5f },
        { 3, 3, 207.5f - 2.85f }, { 3, 21, 207.5f },
    };
    for (const auto& c : cases)
    {
        const auto p = waveformPoints (c.wave, box)[(size_t) c.point];
        // x steps evenly from 102, 2 units inside the box, by 13/24 of a unit per point.
        EXPECT_FLOAT_EQ (p.x, 102.0f + 13.0f * (float) c.point / 24) << c.wave << " " << c.point;
        EXPECT_NEAR (p.y, c.y, 1e-4f) << c.wave << " " << c.point;
    }
}

//==============================================================================
class DeepEditTest : public SynthPanelTest
{
protected:
    void SetUp() override
    {
        // A failed base SetUp stops here instead of running on without a processor or editor.
        ASSERT_NO_FATAL_FAILURE (SynthPanelTest::SetUp());
        // Deep edit on puts the deep rows and wave boxes on the panel that these tests press.
        model().deepEdit = true;
    }
};

TEST_F (DeepEditTest, SustainLevelShowsItsNumberInvertedAndItsBarAsStored)
{
    auto v = shownVoice();
    // High nibble 2: Sustain level stored as 2.
    v[12] = 0x2f;
    showVoice (v);

    // The OP1 "Sustain level" bar runs from x 82 for 2/15 of 50 units (to 88.7).
    const auto image = render (panel(), 2.0f);
    // Row 5 is OP1 Sustain level; coordinates are doubled for the scale-2 render.
    const float y = 2 * (SynthPanel::deepRowRect (5).getY() + 9.5f);
    // x 86 lies inside the bar and x 90 beyond its end.
    EXPECT_EQ (argb (image, 2 * 86, y), Palette::accent.getARGB());
    EXPECT_EQ (argb (image, 2 * 90, y), Palette::buttonFill.getARGB());
}

TEST_F (DeepEditTest, CoarseShiftNeedsMoreThanHalfAStep)
{
    auto v = shownVoice();
    // Clears bit 6, OP1's Coarse +600c, so the drag starts from 0.
    v[8] &= 0xbf;
    showVoice (v);

    const auto down = centreOf (SynthPanel::deepRowRect (2)); // OP1 "Coarse +600c", 40 units a step
    press (down);
    // A press alone changes nothing and writes nothing.
    EXPECT_EQ (queuedWrites(), 0);

    // A block after each move takes what it sent, so each move's write shows alone.
    const struct { float dx; bool set; int writes; } moves[] = {
        { 20, false, 0 }, // half a step rounds to even: no change, no write
        { 21, true, 1 },
        { 60, true, 0 },  // still 1: nothing sent
        { 300, true, 0 }, // past the end
        { 0, false, 1 },
    };
    for (const auto& m : moves)
    {
        // Each dx is measured from the press point, not from the previous move.
        dragTo (down, down.translated (m.dx, 0));
        EXPECT_EQ ((shownVoice()[8] & 0x40) != 0, m.set) << m.dx;
        // Every other bit of the byte stays as it was shown before.
        EXPECT_EQ (shownVoice()[8] & 0xbf, v[8]) << m.dx;
        EXPECT_EQ (queuedWrites(), m.writes) << m.dx;
        // The block takes the queued write, so the next move's count starts at zero.
        block();
    }
    release (down, down);
}

TEST_F (DeepEditTest, VibratoDelayHoldsAtItsEnd)
{
    auto v = shownVoice();
    v[21] = 0x80; // delay 0, the unused top bit set
    showVoice (v);

    // Row 29 is Vib delay, 2 units a step.
    const auto down = centreOf (SynthPanel::deepRowRect (29));
    press (down);
    // 254 units is 127 steps, the 7-bit maximum; the top bit set beforehand stays set, giving
    // 0xff.
    dragTo (down, down.translated (254, 0));
    EXPECT_EQ (shownVoice()[21], 0xff);
    EXPECT_EQ (queuedWrites(), 1);

    dragTo (down, down.translated (400, 0));
    // Going further keeps 127 and queues no second write.
    EXPECT_EQ (queuedWrites(), 1);
    release (down, down.translated (400, 0));

    block();
    // After a block the voice that plays holds the byte too.
    EXPECT_EQ (live()[21], 0xff);
}

TEST_F (DeepEditTest, TiedRowDragsItsParameterAndWritesNoByte)
{
    setIntParameter (param ("attack2"), 20);
    HostWatcher host (*processor);

    const auto down = centreOf (SynthPanel::deepRowRect (numOperatorRows + 3)); // OP2 "Attack"
    press (down);
    // The press opens a host gesture on the tied parameter before any value moves.
    EXPECT_EQ (host.trace(), (std::vector<std::string> { "begin attack2" }));

    dragTo (down, down.translated (7, 0)); // 3.5 steps of 2 units: 4
    release (down, down.translated (7, 0));

    // 20 plus the 4 steps.
    EXPECT_EQ (intValue ("attack2"), 24);
    // The value goes through the parameter, so no voice byte is queued.
    EXPECT_EQ (queuedWrites(), 0);
    EXPECT_EQ (host.trace(), (std::vector<std::string> { "begin attack2", "value attack2", "end attack2" }));
}

TEST_F (DeepEditTest, WaveBoxWritesTheWaveformBits)
{
    auto v = shownVoice();
    v[11] = 0x1f;
    showVoice (v);

    press (centreOf (SynthPanel::waveBoxRect (1, 2)));
    // Wave 2 goes into the top two bits of byte 11: 0x1f | 2 << 6 = 0x9f, with the low bits kept.
    EXPECT_EQ (shownVoice()[11], 0x9f);
    EXPECT_EQ (queuedWrites(), 1);

    block();
    press (centreOf (SynthPanel::waveBoxRect (1, 2))); // the wave already shown is sent again
    EXPECT_EQ (queuedWrites(), 1);

    block();
    EXPECT_EQ (live()[11], 0x9f);
}

// A PANEL edit no block has applied yet, then a DEEP EDIT write on the same
// byte: the byte must carry the parameter's value, or the stale field would
// reach the sound while the parameter shows the new one, for good.
TEST_F (DeepEditTest, WritesBuildOnTheVoiceAsItWillPlay)
{
    // parameter is set through the host first; byte and fieldMask mark where that parameter's
    // field sits in the byte the edit also writes.
    struct Case { const char* parameter; int value; std::function<void()> edit; int byte, fieldMask; };
    const auto dragRow = [this] (int row, float dx)
    {
        const auto down = centreOf (SynthPanel::deepRowRect (row));
        press (down);
        dragTo (down, down.translated (dx, 0));
        release (down, down.translated (dx, 0));
    };

    // Each edit shares a byte with the parameter: rate scaling with attack in byte 6, fine detune
    // with frequency in byte 1, the wave box with a decay field in byte 10.
    const Case cases[] = {
        { "attack1", 9, [&] { dragRow (9, 25); }, 6, 0x3f },                  // OP1 rate scaling
        { "freq2", 7, [&] { dragRow (numOperatorRows + 1, 20); }, 1, 0x0f },  // OP2 fine detune
        { "decay1", 30, [&] { press (centreOf (SynthPanel::waveBoxRect (0, 3))); }, 10, 0x3f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameter);
        // A block first, so that no write left from the previous case is counted.
        block();
        const auto before = live();
        setIntParameter (param (c.parameter), c.value);
        c.edit();
        ASSERT_EQ (queuedWrites(), 1);
        block();

        // The parameter's index in voiceParameterIds, which getVoiceParameter takes.
        const auto index = (int) std::distance (std::begin (voiceParameterIds),
                                                std::find_if (std::begin (voiceParameterIds), std::end (voiceParameterIds),
                                                              [&] (const char* id) { return juce::String (id) == c.parameter; }));
        // The parameter's field survived the write.
        EXPECT_EQ (getVoiceParameter (live(), index), c.value);
        EXPECT_NE (live()[c.byte] & ~c.fieldMask, before[c.byte] & ~c.fieldMask) << "the edit landed too";
    }

    // A voice chosen but not selected by a block yet: the write builds on
    // that voice's byte (its AM bit and decay), not on the one still shown.
    setIntParameter (param ("voice"), 46);
    const auto chosen = processor->getVoiceRecord (46);
    // Byte 8 must differ between the chosen and the shown voice, or building on the wrong one
    // would go unnoticed.
    ASSERT_NE (chosen[8], processor->getUiVoice()[8]);
    dragRow (4, 10); // OP1 "Decay 1", five steps of 2 units
    block();
    auto expected = chosen;
    // Keeps the chosen voice's top two bits of byte 8, coarse and AM enable, and adds the five
    // steps to its Decay 1.
    expected[8] = (std::uint8_t) ((chosen[8] & 0xc0) | ((chosen[8] & 0x3f) + 5));
    EXPECT_EQ (live(), expected);
}

TEST_F (DeepEditTest, NothingBetweenTheColumns)
{
    const auto before = shownVoice();
    HostWatcher host (*processor);

    // Presses at these x positions, at a row's height, fall between the columns and must change
    // nothing.
    for (float x : { 158.0f, 162.0f, 165.9f })
    {
        const juce::Point<float> down { x, SynthPanel::deepRowRect (3).getCentreY() };
        press (down);
        dragTo (down, down.translated (100, 0));
        release (down, down.translated (100, 0));
    }

    EXPECT_EQ (shownVoice(), before);
    EXPECT_EQ (queuedWrites(), 0);
    // No gesture or value reached the host either.
    EXPECT_TRUE (host.events.empty());
}

TEST_F (DeepEditTest, RandomTellsTheHostTheNewVoiceParameters)
{
    HostWatcher host (*processor);
    press (panel().randomButton.getCentre());

    std::set<juce::String> reported;
    for (const auto& e : host.events)
        reported.insert (e.id);
    // The set holds each id once, so this asks that every voice parameter reached the host.
    for (const char* id : voiceParameterIds)
        EXPECT_EQ (reported.count (id), 1u) << id;
    EXPECT_GE (shownVoice()[7] & 0x3f, 28); // the carrier attack of a random voice
}

TEST_F (DeepEditTest, AnEditReachesTheSoundOfAHeldNote)
{
    showVoice (pfm::makeInitVoice()); // a plain sine on the carrier
    // No vibrato, so the pitch holds still while it is measured.
    setIntParameter (param ("vibrato"), 0);

    juce::MidiBuffer noteOn;
    // MIDI note 69 is A4, hence the 440 Hz expected below.
    noteOn.addEvent (juce::MidiMessage::noteOn (1, 69, 0.8f), 0);
    block (noteOn);

    const auto listen = [this]
    {
        // Four blocks are dropped so that the note settles; the next 32 are measured.
        for (int i = 0; i < 4; ++i)
            block();
        std::vector<float> out;
        for (int i = 0; i < 32; ++i)
        {
            const auto b = block();
            out.insert (out.end(), b.begin(), b.end());
        }
        return frequencyOf (out, sampleRate);
    };

    const double before = listen();
    EXPECT_NEAR (before, 440.0, 1.0);

    // OP2 "Coarse +600c": the carrier goes up by 181/128.
    const auto down = centreOf (SynthPanel::deepRowRect (numOperatorRows + 2));
    press (down);
    // One 40-unit step sets the field.
    dragTo (down, down.translated (40, 0));
    release (down, down.translated (40, 0));

    // 181/128 is about 1.414; comparing the two measurements leaves only the ratio to check.
    EXPECT_NEAR (listen() / before, 181.0 / 128.0, 0.002);
}
