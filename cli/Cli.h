// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tunewright::cli
{

// Exit statuses every command uses, so scripts can tell them apart.
enum ExitStatus : int
{
    exitSuccess = 0,
    exitFailure = 1,    // the input was refused or could not be handled
    exitUsage = 2,      // the command line itself was wrong
    exitNoAnswer = 3,   // install: the device stayed silent
    exitDeviceError = 4,// install: the device answered with an error code
    exitPortFailed = 5, // install: a MIDI port could not be opened
    exitSignalBase = 128// install: stopped by a signal, plus its number (Ctrl-C: 130)
};

using Args = std::vector<std::string>;
using CommandFunction = int (*) (const Args& args, std::ostream& out, std::ostream& err);

struct Command
{
    const char* name;
    const char* synopsis;       // the arguments, as shown in the usage text
    const char* summary;
    CommandFunction run;        // gets the arguments after the command's name
};

// An option that takes a value, as "--name VALUE" or "--name=VALUE".
struct ValueOption
{
    const char* name;
    std::optional<std::string>* value;
};

// Reads the option at args[i] into the one of `options` it names, moving i past
// its value. Empty when it was taken; otherwise the complaint, which says the
// option needs `valueWord` ("a value", "a file name") when it has none.
std::optional<std::string> takeValueOption (const Args& args, std::size_t& i,
                                            std::initializer_list<ValueOption> options, const char* valueWord);

// args: everything after the program name.
int runCli (const Args& args, std::ostream& out, std::ostream& err);

void printUsage (std::ostream& stream);

// The exit status once standard output could not be written: what the command
// printed was its result (1), except for install, whose result is the song's
// fate in the unit, which a lost status line does not change.
int exitStatusAfterPrintFailure (const Args& args, int status);

} // namespace tunewright::cli
