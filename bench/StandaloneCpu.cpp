// SPDX-License-Identifier: GPL-3.0-or-later
// The CPU the standalone program takes with its window open: idle (no mouse,
// no notes), and while notes play on the on-screen keyboard and light their
// keys. Runs the real program under its own virtual display with a JACK
// server on a dummy driver, and reads its CPU time from /proc.
//
//   pfm_standalone_cpu [seconds per phase, default 10]
#include "StandaloneSession.h"

#include <juce_events/juce_events.h>

#include <fstream>
#include <map>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
// User plus system CPU seconds used so far by a process or one of its threads.
double cpuSeconds (const std::string& statPath)
{
    std::ifstream stat (statPath);
    std::string line;
    std::getline (stat, line);
    // Fields after the command name (which may hold spaces) start after ')'.
    std::istringstream rest (line.substr (line.rfind (')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
    {
        if (i == 14) utime = std::stoull (field);
        if (i == 15) stime = std::stoull (field);
    }
    return (double) (utime + stime) / (double) sysconf (_SC_CLK_TCK);
}

// Percent of one core: the whole process, its message thread, the framework's
// timer thread, and the rest (the audio callback thread and helpers).
struct Usage
{
    double total = 0, message = 0, timer = 0, other = 0;
};

std::map<std::string, double> threadSeconds (pid_t pid)
{
    std::map<std::string, double> out;
    const auto task = "/proc/" + std::to_string (pid) + "/task";
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (task), false, "*", juce::File::findDirectories))
    {
        const auto dir = entry.getFile();
        const auto name = dir.getChildFile ("comm").loadFileAsString().trim();
        const auto key = dir.getFileName() == juce::String (pid) ? "message" : name == "JUCE Timer" ? "timer" : "other";
        out[key] += cpuSeconds (dir.getChildFile ("stat").getFullPathName().toStdString());
    }
    return out;
}

template <typename Activity>
Usage measure (pid_t pid, double seconds, Activity&& activity)
{
    const auto start = threadSeconds (pid);
    const auto wallStart = std::chrono::steady_clock::now();
    const auto end = wallStart + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
        activity();
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    auto finish = threadSeconds (pid);

    const auto percent = [&] (const char* key) { return 100.0 * (finish[key] - start.at (key)) / wall; };
    Usage u;
    u.message = percent ("message");
    u.timer = percent ("timer");
    u.other = percent ("other");
    u.total = u.message + u.timer + u.other;
    return u;
}

void print (const char* what, const Usage& u)
{
    std::cout << "  " << what << ": " << u.total << " (message thread " << u.message << ", timer thread "
              << u.timer << ", audio and other threads " << u.other << ")\n";
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 10.0;
    juce::ScopedJuceInitialiser_GUI juce;

    e2e::StandaloneSession session;
    juce::String error;
    if (! session.start (error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    e2e::StandaloneSession::settle (2000); // start-up work done

    const auto pid = session.programPid();
    const auto idle = measure (pid, seconds, [] { std::this_thread::sleep_for (std::chrono::milliseconds (100)); });

    // Eight notes a second up and down a C major scale, each held 100 ms.
    const float y = 664.0f + 120.0f;
    int step = 0;
    const auto playing = measure (pid, seconds, [&]
    {
        const int white = step < 8 ? step : 14 - step; // 0..7..1
        step = (step + 1) % 14;
        session.mouseDown (480.0f + 32.7f * (float) white, y);
        e2e::StandaloneSession::settle (100);
        session.mouseUp();
        e2e::StandaloneSession::settle (25);
    });

    std::cout << "standalone CPU, percent of one core over " << seconds << " s each:\n";
    print ("idle, window open", idle);
    print ("playing 8 notes a second", playing);
    return 0;
}
