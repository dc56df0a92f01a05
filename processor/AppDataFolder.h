// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

// The per-user application-data folder, where the program keeps the files it
// shares between its instances: on Windows the shell's roaming folder, on
// macOS ~/Library, elsewhere $XDG_CONFIG_HOME or ~/.config.
namespace AppDataFolder
{
    // The folder, or File() when the platform names none.
    juce::File get();

    // For tests only: makes get() return the given folder (File() stands for a
    // platform that names none) until clearTestOverride() is called. Not
    // thread-safe; set it before any bank is created.
    void setTestOverride (const juce::File& folder);
    void clearTestOverride();
}
