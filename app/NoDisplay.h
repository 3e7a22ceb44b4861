// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tunewright
{
// One line on standard error: PROGRAM's window has no X display to open, and
// which one it tried (from DISPLAY).
void tellNoDisplay (const char* program);
}
