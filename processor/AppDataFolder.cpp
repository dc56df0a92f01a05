// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppDataFolder.h"

#include <cstdlib>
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
   #elif JUCE_MAC
    // ~/Library.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
   #else
    // The freedesktop base-directory rule. The framework's own folder reads
    // only user-dirs.dirs, never the variable, so it is done here. A value
    // that is not an absolute path is to be ignored, "~/..." included: no
    // shell expands a tilde inside a variable's value.
    if (const auto* configHome = std::getenv ("XDG_CONFIG_HOME"))
    {
        const auto path = juce::String::fromUTF8 (configHome);
        if (path.startsWithChar ('/'))
            return juce::File (path);
    }

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (home == juce::File())
        return {};

    return home.getChildFile (".config");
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
