// SPDX-License-Identifier: GPL-3.0-or-later
#include "VTZareZuzaApp.h"

#if JUCE_LINUX
 #include "NoDisplay.h"

 #include <cstdlib>
 #include <cstring>
 #include <dlfcn.h>

namespace
{
// JUCE 7.0.5 dies of a segmentation fault when it cannot open an X display;
// asked first, the program can say why and end before the framework starts.
// The same question the framework asks: the same library (it opens libX11 at
// run time too), the same display name, the same two tries.
bool displayOpens (const char* name)
{
    void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;

    using Open = void* (*) (const char*);
    using Close = int (*) (void*);
    const auto open = reinterpret_cast<Open> (::dlsym (x11, "XOpenDisplay"));
    const auto close = reinterpret_cast<Close> (::dlsym (x11, "XCloseDisplay"));
    if (open == nullptr || close == nullptr)
        return false;

    for (int tries = 0; tries < 2; ++tries)
        if (void* display = open (name))
        {
            close (display);
            return true; // the library stays loaded: the framework opens it next
        }

    return false;
}
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (VTZareZuzaApp)

extern "C" int main (int argc, char* argv[])
{
    const char* set = std::getenv ("DISPLAY");
    const bool named = set != nullptr && *set != '\0';

    if (! displayOpens (named ? set : ":0.0"))
    {
        const char* slash = argc > 0 ? std::strrchr (argv[0], '/') : nullptr;
        tunewright::tellNoDisplay (slash != nullptr ? slash + 1 : (argc > 0 ? argv[0] : "tunewright"));
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
#else
START_JUCE_APPLICATION (VTZareZuzaApp)
#endif
