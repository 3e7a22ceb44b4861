// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExitStatus.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace tunewright::cli
{

using Args = std::vector<std::string>;

// args: everything after the program name. Reads the command line (CLI11)
// and runs the command it names.
int runCli (const Args& args, std::ostream& out, std::ostream& err);

// A usage error: one line naming what is wrong (a port's candidates may
// follow), then where the help is. Returns exitUsage. command: "install",
// ..., or empty for the program itself.
int usageError (std::ostream& err, const std::string& command, const std::string& message);

// The exit status once standard output could not be written: what the command
// printed was its result (1), except for install, whose result is the song's
// fate in the unit, which a lost status line does not change.
int exitStatusAfterPrintFailure (const Args& args, int status);

} // namespace tunewright::cli
