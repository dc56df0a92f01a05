// SPDX-License-Identifier: GPL-3.0-or-later
//
// pfm_artwork: draws the front panel's pictures.
//
//   pfm_artwork <output folder> [--preview <file.png>]
//
// Writes logo.png, keyboard.png and key_00.png .. key_48.png (each key held
// down, cut out at its rectangle from the key map) into the output folder.
// The key map and the fonts are read from the source tree's resources folder.
// With --preview it also composes the written files the way the editor shows
// them (logo in the top bar, keyboard at half size with a few keys held) at
// the editor's size, and at twice that size into <file>-2x.png.

#include "KeyboardArt.h"
#include "LogoArt.h"
#include "Raster.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <iostream>

namespace
{
const juce::Colour topBarColour (0xff08090e);
constexpr int logoWidth = 2093, logoHeight = 510;
constexpr int keyboardWidth = 1920, keyboardHeight = 326;
constexpr int keyCount = 49;

bool writePng (const juce::Image& image, const juce::File& file)
{
    // Opaque pictures are stored without an alpha channel.
    const auto rgb = image.convertedToFormat (juce::Image::RGB);
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (rgb, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    return true;
}

juce::Typeface::Ptr loadTypeface (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data) || data.getSize() == 0)
        return nullptr;

    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}

juce::String keyFileName (int key)
{
    return "key_" + juce::String (key).paddedLeft ('0', 2) + ".png";
}

// The top bar's logo and the keyboard as the editor draws them, at `scale`
// times the editor's 960-unit width.
void drawEditorView (juce::Graphics& g, const juce::File& folder, const std::vector<artwork::KeyArea>& keys,
                     std::initializer_list<int> held, float scale)
{
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setColour (topBarColour);
    g.fillRect (0, 0, 960, 92);
    g.setColour (juce::Colour (0xff272c3b));
    g.fillRect (0, 91, 960, 1);

    const auto logo = juce::ImageFileFormat::loadFrom (folder.getChildFile ("logo.png"));
    g.drawImage (logo, { 18.0f, 14.0f, 263.0f, 64.0f },
                 juce::RectanglePlacement::xLeft | juce::RectanglePlacement::onlyReduceInSize);

    g.setOrigin (0, 100);
    const auto background = juce::ImageFileFormat::loadFrom (folder.getChildFile ("keyboard.png"));
    g.drawImage (background, { 0.0f, 0.0f, 960.0f, 163.0f }, juce::RectanglePlacement::stretchToFit);

    for (int k = 0; k < keyCount; ++k)
        if (std::find (held.begin(), held.end(), k) != held.end())
            g.drawImage (juce::ImageFileFormat::loadFrom (folder.getChildFile (keyFileName (k))),
                         keys[(size_t) k].area.toFloat() * 0.5f, juce::RectanglePlacement::stretchToFit);
}

bool writePreview (const juce::File& folder, const std::vector<artwork::KeyArea>& keys, const juce::File& file)
{
    // C and C# held; E and F side by side; D# with the E above it; the top C.
    const std::initializer_list<int> held { 12, 13, 16, 17, 27, 28, 48 };

    for (const int scale : { 1, 2 })
    {
        juce::Image preview (juce::Image::ARGB, 960 * scale, 263 * scale, true);
        juce::Graphics g (preview);
        g.fillAll (juce::Colour (0xff0e1017));
        drawEditorView (g, folder, keys, held, (float) scale);

        const auto target = scale == 1 ? file : file.getSiblingFile (file.getFileNameWithoutExtension() + "-2x.png");

        if (! writePng (preview, target))
            return false;
    }

    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceSetup;

    if (argc != 2 && ! (argc == 4 && juce::String (argv[2]) == "--preview"))
    {
        std::cerr << "usage: pfm_artwork <output folder> [--preview <file.png>]\n";
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto output = cwd.getChildFile (argv[1]);
    const juce::File resources (PFM_RESOURCES_DIR);

    if (! output.createDirectory())
    {
        std::cerr << "cannot create " << output.getFullPathName() << "\n";
        return 1;
    }

    const auto keys = artwork::readKeyMap (resources.getChildFile ("keys.json"));

    if ((int) keys.size() != keyCount)
    {
        std::cerr << "the key map in " << resources.getFullPathName() << " does not hold " << keyCount << " keys\n";
        return 1;
    }

    const artwork::KeyboardArt keyboard (keys, keyboardWidth, keyboardHeight);
    const auto resting = keyboard.render (-1);

    if (! writePng (resting, output.getChildFile ("keyboard.png")))
        return 1;

    for (int k = 0; k < keyCount; ++k)
    {
        const auto area = keys[(size_t) k].area;
        const auto held = keyboard.render (k);

        // The cut-out is drawn over the resting picture: it must match it
        // everywhere but on the key itself, right up to the cut's edge.
        if (! area.reduced (1).contains (artwork::differingArea (resting, held)))
        {
            std::cerr << "key " << k << " changes pixels outside its rectangle\n";
            return 1;
        }

        if (! writePng (held.getClippedImage (area), output.getChildFile (keyFileName (k))))
            return 1;
    }

    const artwork::LogoFonts fonts { loadTypeface (resources.getChildFile ("BarlowCondensed-Bold.ttf")),
                                     loadTypeface (resources.getChildFile ("Barlow-Medium.ttf")) };

    if (fonts.product == nullptr || fonts.maker == nullptr)
    {
        std::cerr << "cannot load the Barlow fonts from " << resources.getFullPathName() << "\n";
        return 1;
    }

    if (! writePng (artwork::renderLogo (fonts, logoWidth, logoHeight, topBarColour), output.getChildFile ("logo.png")))
        return 1;

    if (argc == 4 && ! writePreview (output, keys, cwd.getChildFile (argv[3])))
        return 1;

    return 0;
}
