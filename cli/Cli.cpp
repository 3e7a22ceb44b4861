// SPDX-License-Identifier: GPL-3.0-or-later
#include "Cli.h"
#include "ConvertCommand.h"
#include "DescribeCommand.h"
#include "InstallCommand.h"
#include "ListCommand.h"
#include "PrepareCommand.h"
#include "tunewright/ProgramInfo.h"

#include <algorithm>
#include <iterator>
#include <ostream>

namespace tunewright::cli
{
namespace
{
// One row per command; each command lives in its own file.
const Command commands[] = {
    { "convert", convertSynopsis, "Convert a format-0 MIDI file as \"Open SMF\" does and show what the device gets.",
      runConvert },
    { "describe", describeSynopsis, "Show the text the status box gives a received MIDI message.", runDescribe },
    { "list", listSynopsis, "List the MIDI inputs and outputs: direction, identifier, name.", runList },
    { "prepare", prepareSynopsis, "Make any MIDI file (format 1, too fine, too large) into one the unit takes.",
      runPrepare },
    { "install", installSynopsis, "Install a song into slot N of the VT9R, as \"Update\" does in the window.",
      runInstall },
};
} // namespace

std::optional<std::string> takeValueOption (const Args& args, std::size_t& i,
                                            std::initializer_list<ValueOption> options, const char* valueWord)
{
    const std::string& a = args[i];
    const auto eq = a.find ('=');
    const std::string name = a.substr (0, eq);

    const auto option = std::find_if (options.begin(), options.end(),
                                      [&] (const ValueOption& o) { return name == o.name; });
    if (option == options.end())
        return "unknown option '" + a + "'";

    auto& value = *option->value;
    if (value.has_value())
        return name + " given twice";

    if (eq != std::string::npos)
        value = a.substr (eq + 1);
    else if (i + 1 < args.size())
        value = args[++i];

    if (! value || value->empty())
        return name + " needs " + valueWord;

    return std::nullopt;
}

void printUsage (std::ostream& stream)
{
    // The "or:" lines are the form help2man reads into the man page's synopsis.
    stream << "Usage: tunewright-cli COMMAND [ARGUMENTS...]\n"
              "  or:  tunewright-cli COMMAND --help\n"
              "  or:  tunewright-cli --help | --version\n"
              "\n"
              "Commands:\n";

    for (const auto& c : commands)
        stream << "  " << c.name << ' ' << c.synopsis << "\n      " << c.summary << '\n';

    stream << "\n"
              "Exit status: 0 success, 1 the input was refused or failed, 2 usage error;\n"
              "install also: 3 no answer from the device, 4 the device answered with an\n"
              "error code, 5 a MIDI port could not be opened, 130 interrupted (Ctrl-C),\n"
              "143 terminated.\n";
}

int runCli (const Args& args, std::ostream& out, std::ostream& err)
{
    if (args.empty())
    {
        err << "tunewright-cli: no command given\n\n";
        printUsage (err);
        return exitUsage;
    }

    if (args.front() == "--help" || args.front() == "-h" || args.front() == "help")
    {
        printUsage (out);
        return exitSuccess;
    }

    if (args.front() == "--version")
    {
        out << "tunewright-cli " << program::version << '\n';
        return exitSuccess;
    }

    for (const auto& c : commands)
        if (args.front() == c.name)
            return c.run (Args (std::next (args.begin()), args.end()), out, err);

    err << "tunewright-cli: unknown command '" << args.front() << "'\n\n";
    printUsage (err);
    return exitUsage;
}

} // namespace tunewright::cli
