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
    tunewright::cli::StandardOutputUse use;
    const int status = tunewright::cli::runCli (args, std::cout, std::cerr, use);

    // The stream flushes through the C library: either may be the one that fails.
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush (stdout) == 0;
    const int cause = errno;

    if (std::cout.good() && flushed && ! std::ferror (stdout))
        return status;

    if (! use.failureReported)
        std::cerr << "tunewright-cli: cannot write to standard output" << (cause != 0 ? ": " : "")
                  << (cause != 0 ? std::strerror (cause) : "") << '\n';
    return tunewright::cli::exitStatusAfterPrintFailure (use, status);
}
