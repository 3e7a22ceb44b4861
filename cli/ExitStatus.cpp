// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExitStatus.h"

#include <sstream>

namespace tunewright::cli
{
namespace
{
// One entry of the table: an exit status, the commands it applies to as CommandBit flags, and the
// text the help prints for it.
struct Row
{
    int status;
    unsigned commands;
    const char* meaning;
};

// One row per status and group of commands that give it the same meaning.
const Row rows[] = {
    { exitSuccess, installCommand, "completed: the unit confirmed the last packet" },
    { exitSuccess, convertCommand | prepareCommand | describeCommand, "success" },
    { exitSuccess, listCommand, "success, also with no ports" },
    { exitFailure, installCommand,
      "the file was refused, or the system's message loop cannot run; nothing sent" },
    { exitFailure, convertCommand | prepareCommand,
      "the file was refused (prepare: cannot be made to fit), or an output or standard output could not be written "
      "(prepare: standard output only as OUT -)" },
    { exitFailure, describeCommand | listCommand, "standard output could not be written" },
    { exitUsage, installCommand,
      "usage error, a port name that matches no port or several, a --log that names the song file or cannot "
      "be written, or a standard output that is the song file; nothing sent" },
    { exitUsage, convertCommand | prepareCommand,
      "usage error, or an output that names the input (standard output too)" },
    { exitUsage, describeCommand | listCommand, "usage error" },
    { exitNoAnswer, installCommand,
      "no answer from the unit within --timeout, also none to the last packet: the song may not be stored" },
    { exitDeviceError, installCommand, "the unit answered with an error code (\"CheckSum Error!\", ...)" },
    { exitPortFailed, installCommand, "a MIDI port could not be opened (another program may hold it)" },
    { exitLogIncomplete, installCommand,
      "completed, but the --log could not be written in full (a full disk): it ends where a write failed" },
    { exitSignalBase + 2, installCommand | convertCommand | prepareCommand,
      "interrupted (Ctrl-C); 143 terminated (SIGTERM)" },
};

// Lines stay at most 79 columns, so they wrap before the 80th.
constexpr std::size_t lineWidth = 79;
// Seven spaces: the status column is padded to this width, and each wrapped line starts with it,
// so every meaning begins in the same column.
constexpr const char* indent = "       ";

void appendWrapped (std::ostringstream& text, std::string line, const std::string& meaning)
{
    std::istringstream words (meaning);
    std::string word;
    bool first = true;

    while (words >> word)
    {
        // The first word on a line is always taken, however long, so a word over the width is
        // never split and no line is left empty.
        if (! first && line.size() + 1 + word.size() > lineWidth)
        {
            text << line << '\n';
            line = indent;
            // Set so that the word after the indent gets no leading blank.
            first = true;
        }
        line += (first ? "" : " ") + word;
        first = false;
    }
    text << line << '\n';
}
} // namespace

std::string exitStatusHelp (unsigned commands)
{
    std::ostringstream text;
    text << "Exit status:\n";

    for (const auto& row : rows)
    {
        // A row shows when it shares any bit with `commands`; asking for install alone keeps only
        // the rows whose bits include installCommand.
        if ((row.commands & commands) == 0)
            continue;

        std::string line = "  " + std::to_string (row.status);
        // "  130" is five characters and gets two blanks, so its meaning starts in column eight
        // like the others.
        line.resize (std::string (indent).size(), ' ');

        // The main help names the commands a row is for, when it is not for all of them.
        std::string meaning = row.meaning;
        if (commands == everyCommand && row.commands != everyCommand)
        {
            std::string who;
            const char* names[] = { "install", "convert", "prepare", "describe", "list" };
            // Bit n matches names[n] because the CommandBit values are 1u << 0 to 1u << 4;
            // describeCommand | listCommand (0x18) sets bits 3 and 4 and gives "describe, list".
            for (unsigned bit = 0; bit < 5; ++bit)
                if ((row.commands & (1u << bit)) != 0)
                    who += (who.empty() ? "" : ", ") + std::string (names[bit]);
            meaning = who + ": " + meaning;
        }

        appendWrapped (text, line, meaning);
    }

    return text.str();
}

} // namespace tunewright::cli
