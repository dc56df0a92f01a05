// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace editor
{
// With PFM_TRACE_INPUT set in the environment, every mouse event any window
// of the process handles, and every change of keyboard focus, is written to
// the debug output (standard error on Linux) with the monotonic time in ms:
// the end-to-end test reads it to tell an input the program never handled
// from one it handled late or elsewhere. Installed once per process.
void traceInputIfAsked();
} // namespace editor
