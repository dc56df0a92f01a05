// SPDX-License-Identifier: GPL-3.0-or-later
#include "InputTrace.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace editor
{
namespace
{
// A component with a name reads as name:type; the type string is whatever typeid's
// implementation-defined name gives.
juce::String describe (const juce::Component* c)
{
    if (c == nullptr)
        return "none";
    const auto type = juce::String (typeid (*c).name());
    return c->getName().isEmpty() ? type : c->getName() + ":" + type;
}

void write (const char* what, const juce::MouseEvent* e)
{
    juce::String line;
    // Every line starts with the high-resolution millisecond counter to one decimal, then the
    // event word.
    line << juce::String (juce::Time::getMillisecondCounterHiRes(), 1) << " input " << what;
    if (e != nullptr)
        line << " " << describe (e->eventComponent) << " at " << e->getScreenPosition().toString()
             << " clicks " << e->getNumberOfClicks() << " buttons " << (e->mods.isAnyMouseButtonDown() ? "down" : "up");
    // Process, focus and modal state are appended to every line, including those with no mouse
    // event.
    line << " | foreground " << (juce::Process::isForegroundProcess() ? 1 : 0)
         << " focus " << describe (juce::Component::getCurrentlyFocusedComponent())
         << " modal " << juce::ModalComponentManager::getInstance()->getNumModalComponents();
    juce::Logger::outputDebugString (line);
}

struct Trace : juce::MouseListener, juce::FocusChangeListener
{
    void mouseEnter (const juce::MouseEvent& e) override { write ("enter", &e); }
    void mouseExit (const juce::MouseEvent& e) override  { write ("exit", &e); }
    // A press starts a new drag run, so the first drag event after it is logged.
    void mouseDown (const juce::MouseEvent& e) override  { dragging = false; write ("down", &e); }
    void mouseUp (const juce::MouseEvent& e) override
    {
        if (dragging)
            write (("last drag at " + lastDrag.toString()).toRawUTF8(), nullptr);
        dragging = false;
        write ("up", &e);
    }
    // Moves and drags come in floods: only the first and the last of a drag
    // say where it went.
    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! dragging)
            write ("drag", &e);
        dragging = true;
        lastDrag = e.getScreenPosition();
    }
    // A focus change also ends the drag run, so the next drag is logged afresh and a later release
    // prints no last position.
    void globalFocusChanged (juce::Component*) override { dragging = false; write ("focus", nullptr); }

    bool dragging = false;
    juce::Point<int> lastDrag;
};
} // namespace

void traceInputIfAsked()
{
    // The variable is checked on every call; without it, nothing is installed.
    if (std::getenv ("PFM_TRACE_INPUT") == nullptr)
        return;

    // Lives as long as the process: the desktop outlasts every editor.
    static Trace* trace = []
    {
        // Built once by the static initialiser and never removed or deleted; later calls only
        // reach ignoreUnused.
        auto* t = new Trace();
        juce::Desktop::getInstance().addGlobalMouseListener (t);
        juce::Desktop::getInstance().addFocusChangeListener (t);
        return t;
    }();
    juce::ignoreUnused (trace);
}
} // namespace editor
