// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Cli.h"

namespace tunewright::cli
{

extern const char* const installSynopsis;

// install FILE --slot N (--in PORT --out PORT | --demo) [--timeout S] [--log FILE]:
// the window's whole update, without the window. Runs the framework's message
// loop on the calling thread, which must be the process's main thread, and
// handles SIGINT and SIGTERM while it runs.
int runInstall (const Args& args, std::ostream& out, std::ostream& err);

} // namespace tunewright::cli
