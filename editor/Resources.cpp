// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resources.h"

#include <BinaryData.h>

#include <cstring>

namespace editor
{
const char* getResourceByFileName (const char* fileName, int& size)
{
    // Zeroed before any return, so every failure leaves size 0.
    size = 0;
    if (fileName == nullptr)
        return nullptr;

    // A linear, case-sensitive search of the original file names; the match's index picks the
    // resource name that getNamedResource takes.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (std::strcmp (BinaryData::originalFilenames[i], fileName) == 0)
            return BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);

    return nullptr;
}

juce::Image loadImage (const char* fileName)
{
    int size = 0;
    const auto* data = getResourceByFileName (fileName, size);
    if (data == nullptr)
        return {};

    // Cached under the address of the bytes, so every caller shares one decode.
    return juce::ImageCache::getFromMemory (data, size);
}

juce::Typeface::Ptr loadTypeface (const char* fileName)
{
    int size = 0;
    const auto* data = getResourceByFileName (fileName, size);
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

namespace
{
// Releases the handles in reverse order when the program exits.
struct SharedFonts
{
    // The order must match the indices fontOf is given below: 0 Medium, 1 SemiBold, 2 Bold, 3
    // Regular.
    Fonts handles { loadTypeface ("BarlowCondensed-Medium.ttf"),
                    loadTypeface ("BarlowCondensed-SemiBold.ttf"),
                    loadTypeface ("BarlowCondensed-Bold.ttf"),
                    loadTypeface ("Barlow-Regular.ttf") };

    ~SharedFonts()
    {
        // The test i-- > 0 on an unsigned size visits 3, 2, 1 and 0, then stops without wrapping.
        for (auto i = handles.size(); i-- > 0;)
            handles[i] = nullptr;
    }
};

juce::Font fontOf (size_t slot, float height)
{
    return juce::Font (fonts()[slot]).withHeight (height);
}
} // namespace

const Fonts& fonts()
{
    // Built on the first call to fonts(), whichever font helper makes it.
    static const SharedFonts shared; // built once, thread-safe
    return shared.handles;
}

juce::Font regularFont (float height)           { return fontOf (3, height); }
juce::Font condensedSemiBoldFont (float height) { return fontOf (1, height); }
// Bold picks slot 2; otherwise slot 0, the Medium weight.
juce::Font condensedFont (float height, bool bold) { return fontOf (bold ? 2 : 0, height); }
} // namespace editor
