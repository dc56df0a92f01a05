// SPDX-License-Identifier: GPL-3.0-or-later
// The standalone program driven from outside like a user: real X mouse
// clicks and key presses, screenshots of the real window, and checks at the
// places the front panel draws things.
#include <gtest/gtest.h>

#include "RomBanks.h"
#include "VoiceParameters.h"
#include "SevenSegmentProbe.h"
#include "StandaloneSession.h"

#include <juce_graphics/juce_graphics.h>

namespace
{
using e2e::StandaloneSession;

using probe::ledOn;
using probe::ledOff;

// Reads digits of a seven-segment display back from the screen.
std::string displayDigits (StandaloneSession& session, const e2e::Screenshot& shot, float x, int cells)
{
    const auto pixels = [&] (float px, float py) { return session.pixelAt (shot, px, py); };
    std::string out;
    for (int cell = 0; cell < cells; ++cell)
        out += probe::digitOf (probe::litSegments (pixels, x, 36.0f, 40.0f, cell));
    return out;
}

std::string voiceDigits (StandaloneSession& session, const e2e::Screenshot& shot)
{
    return displayDigits (session, shot, 460.0f, 2);
}

// The selected parameter's display: three cells, the first blank below 100.
std::string parameterDigits (StandaloneSession& session, const e2e::Screenshot& shot)
{
    return displayDigits (session, shot, 666.0f, 3).substr (1);
}

// The USER slot the bank file holds under name, or -1.
int savedSlotNamed (const juce::File& bankFile, const juce::String& name, juce::MemoryBlock& voice)
{
    const auto bank = juce::JSON::parse (bankFile);
    if (auto* slots = bank["slots"].getArray())
    {
        for (int i = 0; i < slots->size(); ++i)
        {
            if ((*slots)[i]["name"].toString() == name)
            {
                voice.loadFromHexString ((*slots)[i]["voice"].toString());
                return i;
            }
        }
    }
    return -1;
}

// The centre of key k of the on-screen keyboard, in surface units.
juce::Point<float> keyCentre (int k)
{
    const auto map = juce::JSON::parse (e2e::sourceFolder().getChildFile ("resources/keys.json"));
    const auto key = map["keys"][juce::Identifier (juce::String (k))];
    return { ((float) (int) key["x"] + (float) (int) key["w"] / 2) / 2,
             664.0f + ((float) (int) key["y"] + (float) (int) key["h"] / 2) / 2 };
}

// What read() gives once it gives expected, or what it gives after twenty
// seconds: on a busy machine the program may be slow to handle a click or
// a key and draw or save what follows.
template <typename Read>
auto once (Read read, const decltype (read())& expected)
{
    auto value = read();
    StandaloneSession::waitUntil ([&] { return (value = read()) == expected; });
    return value;
}

// The slot list of the Save dialog, the last outlined box above its
// buttons, as its top and bottom rows; the bottom is not below the top
// while no dialog shows it.
std::pair<float, float> saveDialogSlotList (StandaloneSession& s)
{
    const auto shot = s.capture();
    float top = -1.0f, bottom = -1.0f;
    for (float y = 425.0f; y < 490.0f; y += 1.0f)
        if (s.pixelAt (shot, 480.0f, y) == 0xff272c3bu)
            (top < 0.0f ? top : bottom) = y;
    return { top, bottom };
}

bool saveDialogOpen (StandaloneSession& s)
{
    const auto [top, bottom] = saveDialogSlotList (s);
    return bottom > top + 10.0f;
}

// The slot list's box as the screen shows it: changes when it shows another slot.
std::vector<juce::uint32> slotBox (StandaloneSession& s, float top, float bottom)
{
    const auto shot = s.capture();
    std::vector<juce::uint32> pixels;
    for (float y = top + 2.0f; y < bottom - 1.0f; y += 1.0f)
        for (float x = 300.0f; x < 660.0f; x += 1.0f)
            pixels.push_back (s.pixelAt (shot, x, y));
    return pixels;
}

int brightness (juce::uint32 c) { return (int) ((c >> 16) & 0xff) + (int) ((c >> 8) & 0xff) + (int) (c & 0xff); }

class StandaloneEndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { startSession (true); }

    static void startSession (bool withAudio)
    {
        session = std::make_unique<StandaloneSession>();
        juce::String error;
        started = session->start (error, withAudio);
        startError = error;
    }

    static void TearDownTestSuite() { session.reset(); }

    void SetUp() override { ASSERT_TRUE (started) << startError; }

    void TearDown() override
    {
        if (HasFailure() && session != nullptr)
        {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            ADD_FAILURE() << session->keepForFailure (juce::String (test->test_suite_name()) + "." + test->name());
        }
    }

    static inline std::unique_ptr<StandaloneSession> session;
    static inline bool started = false;
    static inline juce::String startError;
};
} // namespace

// The steps build on each other, as a user's session does: one test, in order.
TEST_F (StandaloneEndToEnd, AUserPlaysBrowsesEditsAndSaves)
{
    auto& s = *session;

    // Opens at 960 x 827 with the surface filling the window's client area.
    const auto g = s.windowGeometry();
    const auto surface = s.surface();
    EXPECT_FLOAT_EQ (surface.scale, 1.0f);
    EXPECT_GE (g.width - 960, 0);
    EXPECT_LE (g.width - 960, 20);
    EXPECT_LE (g.height - 827, 60);

    const auto shot = s.capture();
    EXPECT_EQ (s.pixelAt (shot, 300, 50), 0xff08090eu) << "top bar";
    EXPECT_EQ (s.pixelAt (shot, 300, 91), 0xff272c3bu) << "top bar's bottom line";
    EXPECT_EQ (s.pixelAt (shot, 8, 300), 0xff0e1017u) << "surface between panels";
    EXPECT_EQ (s.pixelAt (shot, 16, 300), 0xff272c3bu) << "voice chart outline";
    EXPECT_EQ (s.pixelAt (shot, 625, 300), 0xff141721u) << "synth panel";
    EXPECT_EQ (s.pixelAt (shot, 620, 560), 0xff08090eu) << "effects bar";
    EXPECT_EQ (s.pixelAt (shot, 472, 632), 0xff0e1017u) << "filter plate";
    EXPECT_EQ (voiceDigits (s, shot), "00");

    // A click on FACTORY slot 05 in the chart selects it: the LED follows.
    s.click (76.0f, 108.0f + 30.0f + 16.7f * 5.0f + 8.0f);
    const auto digits = [&s] { return voiceDigits (s, s.capture()); };
    EXPECT_EQ (once (digits, "05"), "05");

    // "+" beside the voice display steps to the next voice.
    s.click (615.0f, 49.0f);
    EXPECT_EQ (once (digits, "06"), "06");

    // VIBRATO lights its lamp.
    const float lampX = 16.0f + 43.0f + 11.0f, lampY = 520.0f + 28.0f;
    const auto lamp = [&s, lampX, lampY] { return s.pixelAt (s.capture(), lampX, lampY); };
    if (lamp() == ledOn)
        s.click (70.0f, 560.0f);
    EXPECT_EQ (once (lamp, ledOff), ledOff);
    s.click (70.0f, 560.0f);
    EXPECT_EQ (once (lamp, ledOn), ledOn);

    // Choosing MOOG in the TYPE menu switches the filter on: its lamp lights.
    const float filterLampX = 38.0f, filterLampY = 600.0f + 33.0f;
    EXPECT_EQ (s.pixelAt (s.capture(), filterLampX, filterLampY), ledOff);
    // The menu takes keys from the moment it shows: it is modal by then.
    s.click (262.0f, 632.0f);
    ASSERT_TRUE (s.waitUntil ([&] { return s.visibleWindows() > 1; })) << "the TYPE menu opened";
    s.key ("Down");
    s.key ("Down");
    s.key ("Return");
    EXPECT_EQ (once ([&] { return s.pixelAt (s.capture(), filterLampX, filterLampY); }, ledOn), ledOn);

    // Holding C4 on the on-screen keyboard lights that key; letting go
    // brings the resting key back.
    const auto c4 = keyCentre (24);
    const auto before = s.pixelAt (s.capture(), c4.x, c4.y);
    const auto key = [&s, c4] { return s.pixelAt (s.capture(), c4.x, c4.y); };
    s.mouseDown (c4.x, c4.y);
    auto held = key();
    s.waitUntil ([&] { return brightness (held = key()) + 30 < brightness (before); });
    s.mouseUp();
    const auto after = once (key, before);
    EXPECT_LT (brightness (held) + 30, brightness (before)) << std::hex << before << " held " << held;
    EXPECT_EQ (after, before);

    // SAVE, a typed name, a slot picked with the mouse and return keep the
    // voice in the USER bank file: the edited voice the audio thread plays
    // (FACTORY 06) under that name. The pick leaves the keyboard focus in the
    // slot list, where return must still save rather than open the list.
    s.click (16.0f + 514.0f + 32.0f, 108.0f + 14.0f);
    ASSERT_TRUE (s.waitUntil ([&] { return saveDialogOpen (s); })) << "the slot list of the Save dialog";
    s.type ("E2E TEST");

    // The slot is picked in one gesture: press on the box, the list opens
    // over it, move to the slot and let go there. A press and a release sent
    // as one click would leave the release to land whenever the program gets
    // to it: under load, after the list has opened over the pointer, where it
    // picks the proposed slot and closes the list before the test can click.
    // Held, the button is down for the list until the test lets go.
    const auto [listTop, listBottom] = saveDialogSlotList (s);
    const auto proposed = slotBox (s, listTop, listBottom);
    s.mouseDown (480.0f, (listTop + listBottom) / 2.0f);
    ASSERT_TRUE (s.waitUntil ([&] { return s.visibleWindows() > 1; })) << "the slot list opened";
    const auto opened = juce::Time::getMillisecondCounterHiRes();
    s.mouseMove (480.0f, listBottom + 45.0f); // a slot a little below the proposed first empty one

    // A list ignores a release in its first 250 ms (JUCE's guard against the
    // release of the press that opened it), and nothing on screen tells when
    // they are over. Counted from when the list was first seen, on the
    // monotonic clock the program reads too, they are over for the program
    // as well (a little more, for its whole milliseconds).
    StandaloneSession::waitUntil ([&] { return juce::Time::getMillisecondCounterHiRes() > opened + 260.0; });
    s.mouseUp();
    ASSERT_TRUE (s.waitUntil ([&] { return s.visibleWindows() == 1; })) << "the slot list closed";
    ASSERT_TRUE (s.waitUntil ([&] { return slotBox (s, listTop, listBottom) != proposed; }))
        << "the box shows the slot picked";
    s.key ("Return");

    juce::MemoryBlock bytes;
    s.waitUntil ([&] { return savedSlotNamed (s.userBankFile(), "E2E TEST", bytes) >= 0; });
    const int savedSlot = savedSlotNamed (s.userBankFile(), "E2E TEST", bytes);
    ASSERT_GE (savedSlot, 0) << s.userBankFile().loadFileAsString();
    ASSERT_EQ (bytes.getSize(), 32u);
    for (int i = 0; i < 32; ++i)
    {
        if (i != 23) // byte 23 carries the vibrato switch just turned on
        {
            EXPECT_EQ ((int) (juce::uint8) bytes[(size_t) i], (int) pfm::factoryVoices[6][i]) << "byte " << i;
        }
    }
    EXPECT_EQ ((juce::uint8) bytes[23] & 0x80, 0x80);

    EXPECT_GT (savedSlot, 0) << "saved to the slot picked, not the proposed 00";
    const auto savedDigits = juce::String (savedSlot).paddedLeft ('0', 2).toStdString();
    EXPECT_EQ (once (digits, savedDigits), savedDigits) << "the saved voice plays";

    // Dragging the window's corner scales the surface and keeps its ratio.
    const auto start = s.surface();
    const int cornerX = start.toScreenX (955.0f), cornerY = start.toScreenY (822.0f);
    s.xdotool ({ "mousemove", std::to_string (cornerX), std::to_string (cornerY), "mousedown", "1" });
    s.xdotool ({ "mousemove", std::to_string (cornerX + 240), std::to_string (cornerY + 100) });
    s.xdotool ({ "mousemove", std::to_string (cornerX + 480), std::to_string (cornerY + 200) });
    // A person lets go once the window has followed. Released at once, the
    // last move may still be queued in the program, and JUCE 7 on X11 can
    // then take it for a move after the release: when its drag auto-repeat
    // timer (started by the Save dialog's list) reads the buttons in
    // between, the move becomes the release and the window keeps the size
    // of the move before.
    s.waitUntil ([&] { return s.surface().scale > 1.3f; });
    s.xdotool ({ "mouseup", "1" });

    // The window may pass through sizes on the way: wait until it keeps one.
    StandaloneSession::Geometry g2;
    int sameLooks = 0;
    s.waitUntil ([&]
    {
        const auto now = s.windowGeometry();
        sameLooks = (now.width == g2.width && now.height == g2.height) ? sameLooks + 1 : 0;
        g2 = now;
        return s.surface().scale > 1.3f && sameLooks >= 5;
    });

    const auto scaled = s.surface();
    EXPECT_GT (scaled.scale, 1.3f);
    const float clientHeight = (float) (g2.height - (g.height - 827));
    EXPECT_NEAR (clientHeight / (960.0f * scaled.scale), 827.0f / 960.0f, 0.01f);

    // Drawn at the new size once the program has painted it: all in one screenshot.
    const auto scaledLook = [&s]
    {
        const auto now = s.capture();
        return std::vector<juce::uint32> { s.pixelAt (now, 300, 50), s.pixelAt (now, 8, 300),
                                           s.pixelAt (now, 625, 300), s.pixelAt (now, 38, 633) };
    };
    const std::vector<juce::uint32> scaledPanel { 0xff08090eu, 0xff0e1017u, 0xff141721u, ledOn };
    EXPECT_EQ (once (scaledLook, scaledPanel), scaledPanel)
        << "scaled: top bar, surface between panels, synth panel, filter lamp";
    EXPECT_EQ (once (digits, savedDigits), savedDigits) << "scaled";
}

// With no audio device no block ever runs: an edit must still be shown,
// kept and saved as made.
class StandaloneWithoutAudio : public StandaloneEndToEnd
{
protected:
    static void SetUpTestSuite() { startSession (false); }
};

TEST_F (StandaloneWithoutAudio, EditsAndSavesWithNoAudioDevice)
{
    auto& s = *session;
    EXPECT_EQ (voiceDigits (s, s.capture()), "00");

    // ATTACK OP1 of FACTORY 00, "+" three times.
    // Each click waits for the value it shows, so a click that does not
    // count is named rather than found missing from the total.
    const int attack = getVoiceParameter (pfm::factoryVoices[0], 0);
    for (int i = 1; i <= 3; ++i)
    {
        s.click (845.0f, 49.0f);
        ASSERT_EQ (once ([&s] { return parameterDigits (s, s.capture()); }, std::to_string (attack + i)),
                   std::to_string (attack + i)) << "after click " << i;
    }

    // SAVE proposes the first empty slot; return saves there.
    s.click (16.0f + 514.0f + 32.0f, 108.0f + 14.0f);
    ASSERT_TRUE (s.waitUntil ([&] { return saveDialogOpen (s); })) << "the Save dialog";
    s.type ("NO AUDIO");
    s.key ("Return");

    juce::MemoryBlock bytes;
    s.waitUntil ([&] { return savedSlotNamed (s.userBankFile(), "NO AUDIO", bytes) >= 0; });
    ASSERT_EQ (savedSlotNamed (s.userBankFile(), "NO AUDIO", bytes), 0) << s.userBankFile().loadFileAsString();
    ASSERT_EQ (bytes.getSize(), 32u);
    pfm::VoiceRecord saved;
    std::memcpy (saved.bytes.data(), bytes.getData(), 32);
    auto expected = pfm::factoryVoices[0];
    setVoiceParameter (expected, 0, attack + 3);
    EXPECT_EQ (saved, expected);

    // The saved voice is the current one, still with the edit on show.
    const auto shot = s.capture();
    EXPECT_EQ (voiceDigits (s, shot), "00");
    EXPECT_EQ (parameterDigits (s, shot), std::to_string (attack + 3));
}
