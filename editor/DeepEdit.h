// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include "VoiceRecord.h"

#include <array>
#include <functional>
#include <vector>

namespace editor
{
// One field of the voice record as a DEEP EDIT row: where it lives in the
// record, its range, how its number reads and the voice parameter, if any,
// that stands for it (those rows are edited through the parameter so the
// host hears of the change).
struct DeepRow
{
    const char* label = "";
    int op = -1;    // 0 = OP1 (modulator), 1 = OP2 (carrier), -1 = common
    int min = 0;
    int max = 0;
    int param = -1; // index into Model::voiceParams, -1 when untied
    std::function<int (const pfm::VoiceRecord&)> get;
    std::function<void (pfm::VoiceRecord&, int)> set; // changes only the row's bits
    bool inverted = false; // the number reads 15 - value
};

// The 30 rows: 13 for OP1, the same 13 for OP2, then the 4 common ones.
constexpr int numDeepRows = 30;
constexpr int numOperatorRows = 13;
constexpr int firstCommonRow = 2 * numOperatorRows;
std::vector<DeepRow> deepRows();

// The number a row shows for a value: 15 - value for an inverted row.
int deepRowNumber (const DeepRow& row, int value) noexcept;

// Length of the value bar, 0..50 units; it follows the stored value even on
// an inverted row.
float deepBarWidth (const DeepRow& row, int value) noexcept;

// Mouse travel for one step of a row: about 80 units for the whole range,
// never less than 2.
float deepPixelsPerStep (const DeepRow& row) noexcept;

// The 25 points of a waveform glyph across a box: 0 sine, 1 squared sine,
// 2 half sine, 3 half squared sine.
std::array<juce::Point<float>, 25> waveformPoints (int wave, juce::Rectangle<float> box) noexcept;
} // namespace editor
