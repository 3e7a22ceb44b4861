// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace tunewright::cli
{

// Exit statuses every command uses, so scripts can tell them apart. What each
// means, per command, is the table in ExitStatus.cpp, which the help texts print.
enum ExitStatus : int
{
    exitSuccess = 0,
    exitFailure = 1,    // the input was refused or could not be handled
    exitUsage = 2,      // the command line itself was wrong
    exitNoAnswer = 3,   // install: the device stayed silent
    exitDeviceError = 4,// install: the device answered with an error code
    exitPortFailed = 5, // install: a MIDI port could not be opened
    exitLogIncomplete = 6,// install: completed, but --log could not be written in full
    exitSignalBase = 128// install, convert, prepare: stopped by a signal, plus its number (Ctrl-C: 130)
};

// The commands, as bits, for the rows of the table that concern them.
enum CommandBit : unsigned
{
    installCommand = 1u << 0,
    convertCommand = 1u << 1,
    prepareCommand = 1u << 2,
    describeCommand = 1u << 3,
    listCommand = 1u << 4,
    everyCommand = 0x1fu
};

// "Exit status:" and one line per status that `commands` can end with, for a
// help text; lines wrap before 80 columns.
std::string exitStatusHelp (unsigned commands);

} // namespace tunewright::cli
