// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExitStatus.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace tunewright::cli
{

using Args = std::vector<std::string>;

// What standard output was to the command that ran, for the last check of
// it once the command is over.
struct StandardOutputUse
{
    bool isResult = true;          // losing it loses the command's result
    bool failureReported = false;  // the command has said already that it could not be written
};

// args: everything after the program name. Reads the command line (CLI11)
// and runs the command it names.
int runCli (const Args& args, std::ostream& out, std::ostream& err, StandardOutputUse& use);
int runCli (const Args& args, std::ostream& out, std::ostream& err);

// A usage error: one line naming what is wrong (a port's candidates may
// follow), then where the help is. Returns exitUsage. command: "install",
// ..., or empty for the program itself.
int usageError (std::ostream& err, const std::string& command, const std::string& message);

// The exit status once standard output could not be written: a success
// becomes 1 when what the command printed was its result; install's result is
// the song's fate in the unit, prepare's with OUT a file is that file, which
// a lost text does not change.
int exitStatusAfterPrintFailure (const StandardOutputUse& use, int status);

} // namespace tunewright::cli
