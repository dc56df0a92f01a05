// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark entry for code that needs the framework: a message manager, and a
// scratch application-data folder so no USER bank of the real user is read.
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "AppDataFolder.h"

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    const auto appData = juce::File::createTempFile ("pfm-bench");
    appData.createDirectory();
    AppDataFolder::setTestOverride (appData);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    AppDataFolder::clearTestOverride();
    appData.deleteRecursively();
    return 0;
}
