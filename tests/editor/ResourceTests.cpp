// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <BinaryData.h>

#include "Resources.h"

#include <set>

using namespace editor;

TEST (EmbeddedFiles, TableHoldsTheFilesInIndexOrder)
{
    // The table holds 57 entries; indices 2 to 50 are the key images key_00 to key_48.
    ASSERT_EQ (BinaryData::namedResourceListSize, 57);

    const std::pair<int, const char*> expected[] = {
        { 0, "logo.png" }, { 1, "keys.json" }, { 2, "key_00.png" }, { 50, "key_48.png" },
        { 51, "keyboard.png" }, { 52, "Barlow-Medium.ttf" }, { 53, "Barlow-Regular.ttf" },
        { 54, "BarlowCondensed-Bold.ttf" }, { 55, "BarlowCondensed-Medium.ttf" },
        { 56, "BarlowCondensed-SemiBold.ttf" },
    };
    for (auto [index, name] : expected)
        EXPECT_STREQ (BinaryData::originalFilenames[index], name) << index;

    // Identifiers turn '.' into '_' and drop '-': "Barlow-Medium.ttf" becomes "BarlowMedium_ttf".
    EXPECT_STREQ (BinaryData::namedResourceList[52], "BarlowMedium_ttf");
    EXPECT_STREQ (BinaryData::namedResourceList[2], "key_00_png");

    // The look-up selects by hash alone, so no two identifiers may share one.
    std::set<juce::uint32> hashes;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // Each identifier is hashed as h = 31 * h + byte, wrapping in 32 bits; if the set holds 57
        // entries, every hash is distinct.
        juce::uint32 h = 0;
        for (auto* c = BinaryData::namedResourceList[i]; *c != 0; ++c)
            h = 31 * h + (juce::uint32) (unsigned char) *c;
        hashes.insert (h);
    }
    EXPECT_EQ (hashes.size(), 57u);
}

TEST (EmbeddedFiles, LookUpByIdentifierAndByFileName)
{
    // The size starts at -1 so the test can see that each lookup writes it.
    int size = -1;
    EXPECT_NE (BinaryData::getNamedResource ("keys_json", size), nullptr);
    EXPECT_EQ (size, 5235);

    // A file name, an empty string and a null pointer all miss, and each sets the size to 0.
    for (const char* miss : { "keys.json", "", static_cast<const char*> (nullptr) })
    {
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (miss, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    size = -1;
    // The lookup by file name is case-sensitive: "Keys.json" misses, while "keys.json" is found in
    // the next test.
    EXPECT_EQ (getResourceByFileName ("Keys.json", size), nullptr);
    EXPECT_EQ (size, 0);

    const auto* keyboard = getResourceByFileName ("keyboard.png", size);
    // It returns the embedded array itself, with its matching size.
    EXPECT_EQ (keyboard, BinaryData::keyboard_png);
    EXPECT_EQ (size, BinaryData::keyboard_pngSize);
}

TEST (EmbeddedFiles, KeyMapKeepsItsExactTextForm)
{
    int size = 0;
    const auto* data = getResourceByFileName ("keys.json", size);
    // The string takes its length from the byte count rather than from a terminator.
    const juce::String text (juce::CharPointer_UTF8 (data), (size_t) size);

    // The CRLF line endings and one-space indentation are part of the expected bytes.
    EXPECT_TRUE (text.startsWith ("{\r\n \"width\": 1920,\r\n \"height\": 326,\r\n \"keys\": {\r\n  \"0\": {\r\n   \"x\": 8,"));
    // Key "48" is the last key in the map.
    const auto key = juce::JSON::parse (text)["keys"]["48"];
    EXPECT_EQ ((int) key["x"], 1836);
    EXPECT_EQ ((int) key["note"], 84);
    EXPECT_FALSE ((bool) key["black"]);
}

TEST (EmbeddedFiles, ImagesDecodeOnceAndShareTheirPixels)
{
    const auto a = loadImage ("keyboard.png");
    const auto b = loadImage ("keyboard.png");
    ASSERT_TRUE (a.isValid());
    EXPECT_EQ (a.getWidth(), 1920);
    EXPECT_EQ (a.getHeight(), 326);
    // Equal pixel pointers show that the second load reuses the first decode.
    EXPECT_EQ (a.getPixelData(), b.getPixelData());

    const auto logo = loadImage ("logo.png");
    EXPECT_EQ (logo.getWidth(), 2093);
    EXPECT_EQ (logo.getHeight(), 510);

    EXPECT_FALSE (loadImage ("missing.png").isValid());
}

TEST (EmbeddedFiles, FourSharedTypefacesInSlotOrder)
{
    const auto& f = fonts();
    // fonts() returns the same object on every call.
    EXPECT_EQ (&f, &fonts());

    const std::pair<const char*, const char*> expected[] = {
        { "Barlow Condensed", "Medium" }, { "Barlow Condensed", "SemiBold" },
        { "Barlow Condensed", "Bold" }, { "Barlow", "Regular" },
    };
    for (size_t i = 0; i < f.size(); ++i)
    {
        ASSERT_NE (f[i], nullptr) << i;
        EXPECT_EQ (f[i]->getName(), expected[i].first) << i;
        EXPECT_EQ (f[i]->getStyle(), expected[i].second) << i;
    }

    // Bold selects slot 2 and non-bold selects slot 0; the semi-bold font uses slot 1.
    EXPECT_EQ (condensedFont (15.0f, true).getTypefacePtr(), f[2]);
    EXPECT_EQ (condensedFont (15.0f, false).getTypefacePtr(), f[0]);
    EXPECT_EQ (condensedSemiBoldFont (12.0f).getTypefacePtr(), f[1]);
    EXPECT_FLOAT_EQ (regularFont (14.0f).getHeight(), 14.0f);
}
