// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListCommand.h"

#include "emulator/Vt9rEmulator.h"
#include "midi/JuceMidiSystem.h"

#include <ostream>

namespace tunewright::cli
{

const char* const listSynopsis = "[--demo]";

namespace
{
void printListUsage (std::ostream& stream)
{
    stream << "Usage: tunewright-cli list " << listSynopsis << "\n"
              "\n"
              "Prints every MIDI input and output, one per line: \"in\" or \"out\", the\n"
              "identifier, then the name. Either can be given to install --in/--out.\n"
              "\n"
              "  --demo  list the emulated VT9R's ports that install --demo uses\n"
              "\n"
              "Exit status: 0, also when there are no ports (then stderr says so); 2 usage error.\n";
}
} // namespace

int runList (const Args& args, std::ostream& out, std::ostream& err)
{
    bool demo = false;

    for (const auto& a : args)
    {
        if (a == "--help" || a == "-h")
        {
            printListUsage (out);
            return exitSuccess;
        }

        if (a != "--demo")
        {
            err << "tunewright-cli list: unknown argument '" << a << "'\n\n";
            printListUsage (err);
            return exitUsage;
        }

        demo = true;
    }

    std::unique_ptr<midi::MidiSystem> system;
    if (demo)
        system = std::make_unique<emulator::EmulatedMidiSystem>();
    else
        system = std::make_unique<midi::JuceMidiSystem>();

    int count = 0;
    auto print = [&] (const char* direction, const juce::Array<juce::MidiDeviceInfo>& devices) {
        for (const auto& d : devices)
        {
            out << direction << d.identifier << "  " << d.name << '\n';
            ++count;
        }
    };
    print ("in  ", system->getInputDevices());
    print ("out ", system->getOutputDevices());

    if (count == 0)
        err << "tunewright-cli: no MIDI inputs or outputs\n";

    return exitSuccess;
}

} // namespace tunewright::cli
