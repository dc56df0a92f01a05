// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppDataFolder.h"

#include <optional>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #include <shlobj.h>
#endif

namespace
{

std::optional<juce::File>& testOverride()
{
    static std::optional<juce::File> folder;
    return folder;
}

juce::File platformFolder()
{
   #if JUCE_WINDOWS
    // The roaming folder as the shell reports it; the folder is never created here.
    WCHAR path[MAX_PATH + 1] = {};
    if (! SHGetSpecialFolderPathW (nullptr, path, CSIDL_APPDATA, FALSE) || path[0] == 0)
        return {};

    return juce::File (juce::String (path));
   #else
    // Linux: $XDG_CONFIG_HOME or ~/.config; macOS: ~/Library.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #endif
}

} // namespace

namespace AppDataFolder
{

juce::File get()
{
    if (const auto& folder = testOverride())
        return *folder;

    return platformFolder();
}

void setTestOverride (const juce::File& folder)
{
    testOverride() = folder;
}

void clearTestOverride()
{
    testOverride().reset();
}

} // namespace AppDataFolder
