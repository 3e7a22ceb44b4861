// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppIcon.h"

#include "TunewrightIcons.h"
#include "tunewright/ProgramInfo.h"

namespace tunewright
{
juce::Image appIcon (int size)
{
    // The sizes embedded are CMake's TUNEWRIGHT_ICON_SIZES; each is named icon<size>_png.
    int chosen = 0;

    // Picks the first listed size at least as large as size, else the last one: with sizes 16, 32
    // and 64, asking for 40 or for 200 both give 64.
    for (const int available : program::iconSizes)
    {
        // Set before the test, so a loop that never breaks ends holding the last entry.
        chosen = available;

        if (size <= available)
            break;
    }

    int bytes = 0;
    const auto name = "icon" + juce::String (chosen) + "_png";
    const char* data = TunewrightIcons::getNamedResource (name.toRawUTF8(), bytes);
    jassert (data != nullptr);
    return juce::ImageCache::getFromMemory (data, bytes);
}
}
