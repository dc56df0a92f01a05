// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include "AppDataFolder.h"
#include "ScratchFolder.h"

// A test whose USER bank lives in an application-data folder of its own.
class BankFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = scratch.getFile();
        ASSERT_TRUE (root.isDirectory());
        AppDataFolder::setTestOverride (root);
    }

    void TearDown() override
    {
        AppDataFolder::clearTestOverride();
    }

    juce::File bankFolder() const { return root.getChildFile ("Quenmark").getChildFile ("Pelkora FM"); }
    juce::File bankFile() const   { return bankFolder().getChildFile ("User Bank.json"); }

    const ScratchFolder scratch { "pfm-userbank" };
    juce::File root;
};
