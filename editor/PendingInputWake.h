// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace editor
{
// On Linux, JUCE's event loop reads the X connection only when its socket
// turns readable. Any reply the message thread waits for (a window being
// shown, the pointer's buttons queried) also pulls in whatever input has
// arrived meanwhile and parks it in Xlib's own queue. The socket is then
// empty, so that input waits, unhandled, until more X traffic comes: a click
// that nothing follows may wait for good, and a button release that is held
// back lets a just-opened list or menu believe the button is still down.
//
// Each tick this looks for parked events (a cheap look, no round trip) and,
// when there are some, sends the window an empty message of its own: its
// arrival wakes the loop, which then handles the parked events in order.
// Elsewhere it does nothing.
class PendingInputWake : private juce::Timer
{
public:
    explicit PendingInputWake (juce::Component& window);
    ~PendingInputWake() override;

private:
    void timerCallback() override;

    juce::Component& window;
};
} // namespace editor
