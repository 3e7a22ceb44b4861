// SPDX-License-Identifier: GPL-3.0-or-later
#include "Cli.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

int main (int argc, char* argv[])
{
   #ifndef _WIN32
    // A reader that goes away (`| head -c1`) is a failure to print, reported
    // below, not a death that hides what the command did.
    std::signal (SIGPIPE, SIG_IGN);
   #endif

    const tunewright::cli::Args args (argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = tunewright::cli::runCli (args, std::cout, std::cerr);

    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush (stdout) == 0;
    const int cause = errno;

    if (std::cout.good() && flushed && ! std::ferror (stdout))
        return status;

    std::cerr << "tunewright-cli: cannot write to standard output" << (! flushed && cause != 0 ? ": " : "")
              << (! flushed && cause != 0 ? std::strerror (cause) : "") << '\n';
    return tunewright::cli::exitStatusAfterPrintFailure (args, status);
}
