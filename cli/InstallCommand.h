// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "emulator/FaultOption.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace tunewright::cli
{

struct InstallOptions
{
    std::string file;                   // "-": standard input
    int slot = 1;                       // 1 to 3
    std::optional<std::string> port;    // -p: input and output of one name
    std::optional<std::string> in, out;
    bool demo = false;
    std::optional<emulator::FaultOption> fault; // with demo only
    bool prepare = false;
    double timeoutSeconds = 10.0;
    std::optional<std::string> log;
    bool verbose = false;               // the MIDI system's own error lines
};

// The window's whole update, without the window. Runs the framework's message
// loop on the calling thread, which must be the process's main thread, and
// handles SIGINT and SIGTERM while it runs. The options are read already;
// what only the ports or the files can refuse is checked here.
int runInstall (const InstallOptions& options, std::ostream& out, std::ostream& err);

} // namespace tunewright::cli
