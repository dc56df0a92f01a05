// SPDX-License-Identifier: GPL-3.0-or-later
// Test entry for code that needs the framework's message manager. Every test
// program that uses it runs in a scratch home of its own (see ScratchHome).
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdio>

#include "ScratchFolder.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    const ScratchHome home;
    if (home.getFile() == juce::File())
    {
        std::fprintf (stderr, "no scratch home folder could be made in %s\n",
                      juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toRawUTF8());
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
