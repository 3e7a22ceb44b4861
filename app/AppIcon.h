// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tunewright
{
// The program's icon at one of program::iconSizes (others give the nearest larger one, or the largest).
juce::Image appIcon (int size);
}
