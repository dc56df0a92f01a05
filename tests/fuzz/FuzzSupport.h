// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets that run the plug-in code share: the framework set up
// once, and a scratch application-data folder in place of the user's.
#pragma once

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>

#include "AppDataFolder.h"
#include "../support/ScratchFolder.h"

// A fault that a target's own checks find: abort, so the fuzzer keeps the input.
#define PFM_FUZZ_CHECK(condition) \
    do { if (! (condition)) { std::fprintf (stderr, "check failed: %s\n", #condition); std::abort(); } } while (false)

namespace fuzz
{

class Environment
{
public:
    Environment()
    {
        if (! folder.isDirectory())
        {
            std::fprintf (stderr, "no scratch folder could be made for the application data\n");
            std::exit (1);
        }
        AppDataFolder::setTestOverride (folder);
    }

    // The folder that the USER bank file lives in ("Quenmark/Pelkora FM").
    juce::File bankFolder() const { return folder.getChildFile ("Quenmark").getChildFile ("Pelkora FM"); }

    void removeFolder() const { folder.deleteRecursively(); }

private:
    juce::ScopedJuceInitialiser_GUI juce;
    const ScratchFolder scratch { "pfm-fuzz" };
    const juce::File folder { scratch.getFile() };
};

// Made at the first call and never destroyed: the framework's own statics go
// before any destructor of ours could shut it down at exit, so only the
// scratch folder is removed then.
inline Environment& environment()
{
    static Environment* const env = []
    {
        auto* e = new Environment();
        std::atexit ([] { environment().removeFolder(); });
        return e;
    }();
    return *env;
}

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
