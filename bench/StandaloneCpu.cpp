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
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
// User plus system CPU seconds the process has used so far.
double cpuSeconds (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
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

template <typename Activity>
double measure (pid_t pid, double seconds, Activity&& activity)
{
    const double cpuStart = cpuSeconds (pid);
    const auto wallStart = std::chrono::steady_clock::now();
    const auto end = wallStart + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
        activity();
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    return 100.0 * (cpuSeconds (pid) - cpuStart) / wall;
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
    const double idle = measure (pid, seconds, [] { std::this_thread::sleep_for (std::chrono::milliseconds (100)); });

    // Eight notes a second up and down a C major scale, each held 100 ms.
    const float y = 664.0f + 120.0f;
    int step = 0;
    const double playing = measure (pid, seconds, [&]
    {
        const int white = step < 8 ? step : 14 - step; // 0..7..1
        step = (step + 1) % 14;
        session.mouseDown (480.0f + 32.7f * (float) white, y);
        e2e::StandaloneSession::settle (100);
        session.mouseUp();
        e2e::StandaloneSession::settle (25);
    });

    std::cout << "standalone CPU, percent of one core over " << seconds << " s each:\n"
              << "  idle, window open:      " << idle << "\n"
              << "  playing 8 notes/second: " << playing << "\n";
    return 0;
}
