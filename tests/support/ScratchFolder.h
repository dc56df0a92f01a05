// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Scratch folders for tests, which run as many processes at once: ctest
// starts every test in a process of its own, many side by side. A fixed name
// in a shared place, or a name found free by looking (getNonexistentChildFile,
// TemporaryFile), can be taken by another process between the look and the
// use. A scratch folder instead claims a random name by creating the folder,
// which fails for a name that exists, and draws another name then.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>

#include "ScopedVariable.h"

// A folder in the system's temporary folder that belongs to its owner alone;
// removed with all it holds when this goes.
class ScratchFolder
{
public:
    explicit ScratchFolder (const juce::String& prefix = "pfm-test")
    {
        const auto parent = juce::File::getSpecialLocation (juce::File::tempDirectory);
        std::random_device entropy;

        for (int attempt = 0; attempt < 100 && folder == juce::File(); ++attempt)
        {
            const auto random = ((std::uint64_t) entropy() << 32) ^ (std::uint64_t) entropy();
            const auto candidate = parent.getChildFile (prefix + "-" + juce::String::toHexString ((juce::int64) random));

            std::error_code error;
            if (std::filesystem::create_directory (pathOf (candidate), error))
                folder = candidate;
        }
    }

    ~ScratchFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    // The folder, or File() where none could be made (a temporary folder
    // that is full or cannot be written): check it before use.
    const juce::File& getFile() const { return folder; }

private:
    static std::filesystem::path pathOf (const juce::File& file)
    {
       #if JUCE_WINDOWS
        return std::filesystem::path (file.getFullPathName().toWideCharPointer());
       #else
        return std::filesystem::path (file.getFullPathName().toStdString());
       #endif
    }

    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (ScratchFolder)
};

// Points HOME and XDG_CONFIG_HOME at a scratch folder of this process while
// it lives, so that whatever a test runs finds a home, settings and a USER
// bank file of its own, never the real user's nor another test's. Windows
// reads the application-data folder from the shell, not from these
// variables: there the tests rely on AppDataFolder's override alone.
class ScratchHome
{
public:
    ScratchHome()
    {
        if (home.getFile() == juce::File())
            return;

        homeVariable.emplace ("HOME", home.getFile().getFullPathName().toStdString());
        configVariable.emplace ("XDG_CONFIG_HOME", home.getFile().getChildFile (".config").getFullPathName().toStdString());
        settingsVariable.emplace ("GSETTINGS_BACKEND", desktopSettingsBackend);
    }

    // On Linux the framework asks the gsettings program for the desktop's
    // scale and theme, and gives up waiting for it after a moment. Through
    // the usual backend the program writes its cache into the home, even
    // after its parent has gone and removed the folder; this one keeps the
    // (default) settings in memory and writes nothing.
    static constexpr const char* desktopSettingsBackend = "memory";

    // The home folder, or File() where none could be made (the variables
    // are then left as they were).
    const juce::File& getFile() const { return home.getFile(); }

private:
    const ScratchFolder home { "pfm-home" };
    std::optional<ScopedVariable> homeVariable, configVariable, settingsVariable;

    JUCE_DECLARE_NON_COPYABLE (ScratchHome)
};
