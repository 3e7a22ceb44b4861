// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tunewright
{
// Under X11, makes sure the input events that already reached the program are
// handled without waiting for another to arrive; does nothing on other
// systems. Message thread.
void handleQueuedX11Events();
}
