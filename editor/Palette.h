// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace editor::Palette
{
// The front panel's colours. Panels use these by name; the few one-off
// colours stay literal where they are drawn.
inline const juce::Colour deepBackground { 0xff08090eu }; // window, top bar, effects bar, filter strip
inline const juce::Colour background     { 0xff0e1017u }; // the surface between panels; recessed areas
inline const juce::Colour panel          { 0xff141721u }; // raised fills, hovered fields
inline const juce::Colour buttonFill     { 0xff1c202cu }; // button and toggle faces, hovered rows
inline const juce::Colour outline        { 0xff272c3bu }; // outlines and separator lines
inline const juce::Colour accent         { 0xff0077f5u }; // on state, selection, active outlines
inline const juce::Colour text           { 0xffe8ebf3u }; // main text and values
inline const juce::Colour caption        { 0xff949bb0u }; // captions above controls
inline const juce::Colour dimText        { 0xff6b7287u }; // secondary captions and tags
inline const juce::Colour listText       { 0xffc9cedcu }; // voice names in the chart
inline const juce::Colour envelopeOp1    { 0xffaab2c6u };
inline const juce::Colour envelopeOp2    { 0xff4aa0ffu };
inline const juce::Colour orange         { 0xffcf731fu }; // number badges, chart highlights
inline const juce::Colour ledOn          { 0xffff4b2bu }; // lit LED segments and lamps
inline const juce::Colour ledOff         { 0xff1f0e0cu }; // unlit LED segments and lamps

// One-off shades that more than one panel draws.
inline const juce::Colour offOutline     { 0xff2d3242u }; // switched-off toggles, idle buttons, a dimmed fill
inline const juce::Colour lampGlow       { 0x59ff4b2bu }; // the lamp colour at alpha 0.35, around a lit lamp
inline const juce::Colour accentTint     { 0x2e0077f5u }; // the accent at alpha 0.18: selected buttons and boxes
inline const juce::Colour rowCaption     { 0xffcfd4e2u }; // captions of the synth panel's rows
} // namespace editor::Palette
