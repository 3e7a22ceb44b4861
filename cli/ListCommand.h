// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>

namespace tunewright::cli
{

// list [--demo] [-v]: every MIDI input and output, one per line in aligned
// columns: direction, identifier, name ("in   14:0  Midi Through Port-0").
// verbose: the MIDI system's own error lines are shown as it prints them.
int runList (bool demo, bool verbose, std::ostream& out, std::ostream& err);

} // namespace tunewright::cli
