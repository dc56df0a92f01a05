// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Dialogs and menus start as desktop windows. On a bare X server (the virtual
// display of the tests, with no window manager) the framework then asks for
// window-manager properties that do not exist, and X reports an error; the
// framework installs a handler for such errors only in applications, so in a
// test program or a tool X's default handler ends the process. This installs
// a handler that ignores them, as the framework's own does.

#if defined (__linux__)
 #include <dlfcn.h>

inline bool ignoreXErrors()
{
    // The library the framework loads itself, so the handler is the one it uses.
    static void* const x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
    if (x11 == nullptr)
        return false;

    using Handler = int (*) (void* display, void* event);
    using SetHandler = Handler (*) (Handler);

    if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
    {
        setHandler ([] (void*, void*) { return 0; });
        return true;
    }

    return false;
}
#else
inline bool ignoreXErrors() { return true; }
#endif
