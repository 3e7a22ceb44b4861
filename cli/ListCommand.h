// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Cli.h"

namespace tunewright::cli
{

extern const char* const listSynopsis;

// list [--demo]: every MIDI input and output, one per line: direction,
// identifier, name ("in  14-0  Midi Through Port-0").
int runList (const Args& args, std::ostream& out, std::ostream& err);

} // namespace tunewright::cli
