// SPDX-License-Identifier: GPL-3.0-or-later
#if defined (__linux__) || defined (__FreeBSD__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "PendingInputWake.h"

namespace editor
{
PendingInputWake::PendingInputWake (juce::Component& w)
    : window (w)
{
   #if JUCE_LINUX || JUCE_BSD
    // Short enough that a held-back click is handled as promptly as a
    // person expects; the look itself costs next to nothing.
    startTimer (15);
   #else
    juce::ignoreUnused (window);
   #endif
}

PendingInputWake::~PendingInputWake() = default;

void PendingInputWake::timerCallback()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* peer = window.getPeer();
    if (system == nullptr || peer == nullptr || system->getDisplay() == nullptr)
        return;

    auto* display = system->getDisplay();
    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    // QueuedAlready counts what Xlib holds without reading the socket.
    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return;

    // A client message of no type: the window's handler ignores it.
    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.display = display;
    wake.xclient.window = (::Window) peer->getNativeHandle();
    wake.xclient.message_type = 0;
    wake.xclient.format = 32;
    x->xSendEvent (display, wake.xclient.window, False, NoEventMask, &wake);
    x->xFlush (display);
   #endif
}
} // namespace editor
