// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The real standalone program, run the way a user meets it: its own virtual
// display, a JACK server on a dummy driver as its sound card, a scratch home
// folder, and mouse and keys sent through the X server with xdotool.
// Linux only; used by the end-to-end test and the standalone CPU benchmark.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

#include "../support/ScratchFolder.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e
{
// A child process with its own environment; stopped when this goes.
class Process
{
public:
    Process (const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& logFile = "/dev/null");
    ~Process();

    bool isRunning();
    pid_t getPid() const { return pid; }

    // Asks the process to end (SIGTERM), then forces it after a grace period
    // long enough for a loaded machine: a JACK server that is killed leaves
    // its entry in the user's server registry, which holds only a few.
    void stop();

    // Runs a command to its end and returns its exit code and output.
    static int run (const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    std::string* output = nullptr);

private:
    pid_t pid = -1;
};

// Screen pixels of a rectangle, as 0xffRRGGBB, with where the editor's
// surface was in it (screen origin and scale) when it was taken.
struct Screenshot
{
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<juce::uint32> pixels;
    float surfaceX = 0, surfaceY = 0, surfaceScale = 1;

    bool contains (int sx, int sy) const { return sx >= x && sy >= y && sx < x + width && sy < y + height; }
    juce::uint32 at (int sx, int sy) const;
};

// One run of the standalone program with everything it needs.
class StandaloneSession
{
public:
    StandaloneSession();
    ~StandaloneSession();

    // Without audio no JACK server runs: the program's audio device cannot
    // open, and no audio block ever runs, as on a machine whose sound card
    // is busy or missing.
    bool start (juce::String& error, bool withAudio = true);

    // The window as the X server has it (outer frame drawn by the program).
    struct Geometry { int x = 0, y = 0, width = 0, height = 0; };
    Geometry windowGeometry();

    // The editor's surface inside the window: screen origin and scale.
    struct Surface
    {
        float x = 0, y = 0, scale = 1;
        int toScreenX (float sx) const { return (int) std::floor (x + sx * scale); }
        int toScreenY (float sy) const { return (int) std::floor (y + sy * scale); }
    };
    Surface surface();

    Screenshot capture();
    juce::Image captureScreen();
    juce::uint32 pixelAt (const Screenshot& shot, float surfaceX, float surfaceY);

    // Mouse and keys, through the X server (xdotool). Points are surface units.
    void click (float surfaceX, float surfaceY);
    void mouseDown (float surfaceX, float surfaceY);
    void mouseMove (float surfaceX, float surfaceY);
    void mouseUp();
    void key (const std::string& keyName);
    void type (const std::string& text);

    // Waits for the program and the display to catch up (timer ticks, blocks).
    static void settle (int milliseconds = 250);

    // Waits until the condition holds, looking again every 50 ms, for
    // twenty seconds at the most; tells whether it came to hold. For a result
    // that a busy machine may be slow to show, rather than a fixed settle.
    static bool waitUntil (const std::function<bool()>& condition, int milliseconds = 20000);

    // A line in the session's journal, with the same monotonic milliseconds
    // as the program's input trace: every mouse and key action is noted.
    void note (const juce::String& line);

    // Keeps what a failed test needs to be understood, in a folder of its
    // own under the build's e2e-failures folder (it outlasts the scratch
    // home): the program's log with its input trace, the journal, the JACK
    // server's log and a screenshot of the whole display. Returns a report
    // to print: where they are and the last lines of journal and log, in
    // time order.
    juce::String keepForFailure (const juce::String& testName);

    juce::File homeFolder() const { return home; }
    juce::File userBankFile() const;
    pid_t programPid() const { return program != nullptr ? program->getPid() : -1; }

    // The program's windows on screen: its main window, and a menu or a
    // list while one is open.
    int visibleWindows();

    std::map<std::string, std::string> environment() const;
    int xdotool (std::vector<std::string> args, std::string* output = nullptr);

private:
    bool startDisplay (juce::String& error);
    juce::File programLog() const { return home.getChildFile ("standalone.log"); }
    juce::File journal() const { return home.getChildFile ("journal.log"); }
    bool startJack (juce::String& error);
    void writeSettings();

    const ScratchFolder scratch { "pfm-e2e-home" };
    const juce::File home { scratch.getFile() };
    std::string display, jackServer, windowId;
    std::unique_ptr<Process> xvfb, jackd, program;
    int frameLeft = 0, frameTop = 0; // the window's border and title bar
};

juce::File standaloneProgram();
juce::File sourceFolder();
} // namespace e2e
