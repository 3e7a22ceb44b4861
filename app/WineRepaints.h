// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tunewright
{
// Under Wine, makes the framework's queued repaints reach the screen; does
// nothing on real Windows and on other systems. Message thread.
void flushRepaintsUnderWine();
}
