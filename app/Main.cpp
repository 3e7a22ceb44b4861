// SPDX-License-Identifier: GPL-3.0-or-later
#include "VTZareZuzaApp.h"

#if JUCE_LINUX
 #include <cstdio>
 #include <cstdlib>
 #include <cstring>
 #include <dlfcn.h>

namespace
{
// JUCE 7.0.5 dies of a segmentation fault when no X display can be opened;
// asked first, the program can say why and end before the framework starts.
// libX11 is the library the framework itself opens at run time.
bool displayOpens()
{
    void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;

    using Open = void* (*) (const char*);
    using Close = int (*) (void*);
    const auto open = reinterpret_cast<Open> (::dlsym (x11, "XOpenDisplay"));
    const auto close = reinterpret_cast<Close> (::dlsym (x11, "XCloseDisplay"));
    void* display = open != nullptr && close != nullptr ? open (nullptr) : nullptr;

    if (display != nullptr)
        close (display);

    return display != nullptr; // the library stays loaded: the framework opens it next
}
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (VTZareZuzaApp)

extern "C" int main (int argc, char* argv[])
{
    if (! displayOpens())
    {
        const char* display = std::getenv ("DISPLAY");
        const char* name = argc > 0 && std::strrchr (argv[0], '/') != nullptr ? std::strrchr (argv[0], '/') + 1
                                                                               : (argc > 0 ? argv[0] : "tunewright");
        std::fprintf (stderr, "%s: no display could be opened (DISPLAY %s%s%s); the window needs an X display\n", name,
                      display != nullptr && *display != '\0' ? "is \"" : "is not set",
                      display != nullptr && *display != '\0' ? display : "",
                      display != nullptr && *display != '\0' ? "\"" : "");
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
#else
START_JUCE_APPLICATION (VTZareZuzaApp)
#endif
