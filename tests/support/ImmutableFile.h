// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

// Makes a file or folder immutable (chattr +i) while it lives, so that even
// root can neither replace, rename nor create anything in it: the bank file
// behaves as on a read-only medium or a full disk. Needs Linux, a file system
// that keeps the flag and the right to set it; isSet() tells whether it took.
class ImmutableFile
{
public:
    explicit ImmutableFile (const juce::File& f) : file (f)
    {
        set = chattr ("+i");
    }

    ~ImmutableFile() { release(); }

    bool isSet() const { return set; }

    // Makes the file writable again before the end of the scope.
    void release()
    {
        if (set)
            set = ! chattr ("-i");
    }

private:
    bool chattr (const char* flag) const
    {
       #if defined (__linux__)
        juce::ChildProcess process;
        if (! process.start (juce::StringArray { "chattr", flag, file.getFullPathName() }, 0))
            return false;

        return process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
       #else
        juce::ignoreUnused (flag);
        return false;
       #endif
    }

    juce::File file;
    bool set = false;

    JUCE_DECLARE_NON_COPYABLE (ImmutableFile)
};

// Skips the test where the flag cannot be set here.
#define PFM_MAKE_IMMUTABLE(name, file)                                           \
    ImmutableFile name (file);                                                   \
    if (! name.isSet())                                                          \
        GTEST_SKIP() << "chattr +i is not available for " << (file).getFullPathName().toStdString()
