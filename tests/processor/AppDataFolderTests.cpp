// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "AppDataFolder.h"
#include "ScopedVariable.h"
#include "UserBank.h"

#if ! JUCE_WINDOWS && ! JUCE_MAC

#include <optional>
#include <string>

namespace
{
using juce::File;

TEST (AppDataFolder, FollowsXdgConfigHomeWhenItIsAnAbsolutePath)
{
    // HOME is fixed so that every case which ignores XDG_CONFIG_HOME lands on the same fallback,
    // HOME plus ".config".
    const ScopedVariable home ("HOME", "/scratch/home");
    const File fallback ("/scratch/home/.config");

    // A nullopt configHome stands for an unset variable. A trailing slash does not change the
    // result: "/scratch/config/" gives the same File as "/scratch/config".
    const struct { std::optional<std::string> configHome; File expected; } cases[] = {
        { std::nullopt, fallback },
        { "/scratch/config", File ("/scratch/config") },
        { "/scratch/config/", File ("/scratch/config") },
        { "", fallback },
        { "config", fallback },      // relative: ignored
        { "./config", fallback },
        { "~/config", fallback },    // a tilde is not expanded inside a variable
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.configHome.value_or ("(unset)"));
        // Made inside the loop body, so each case sets XDG_CONFIG_HOME anew instead of inheriting
        // the previous case's value.
        const ScopedVariable configHome ("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ (AppDataFolder::get(), c.expected);
    }
}

TEST (AppDataFolder, TheUserBankFileMovesWithXdgConfigHome)
{
    const ScopedVariable configHome ("XDG_CONFIG_HOME", "/scratch/config");
    // The bank file sits under the config folder in the same two subfolders and file name that
    // BankFolderTest builds.
    EXPECT_EQ (UserBank::getFile(), File ("/scratch/config/Quenmark/Pelkora FM/User Bank.json"));
}

} // namespace

#endif
