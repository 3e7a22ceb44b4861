// SPDX-License-Identifier: GPL-3.0-or-later
#include "NoDisplay.h"

#include <cstdio>
#include <cstdlib>

namespace tunewright
{
void tellNoDisplay (const char* program)
{
    const char* set = std::getenv ("DISPLAY");
    // An empty DISPLAY counts as unset, as in main(), which then tries :0.0 instead, so the
    // message names the display that was actually tried.
    if (set != nullptr && *set != '\0')
        std::fprintf (stderr, "%s: no display could be opened (DISPLAY is \"%s\"); the window needs an X display\n",
                      program, set);
    else
        std::fprintf (stderr, "%s: no display could be opened (DISPLAY is not set, and :0.0 is not there); "
                              "the window needs an X display\n", program);
}
}
