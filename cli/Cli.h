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

// A name or value as messages show it: in the shell's single quotes when it
// would need them, or when `always`; so an empty name shows as '', and one
// with blanks as 'my song.mid'. A control character is written as bash's
// $'\ooo', so a message stays one line.
std::string shellQuoted (const std::string& text, bool always = false);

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
