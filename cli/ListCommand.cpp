// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListCommand.h"
#include "ExitStatus.h"
#include "MidiSystemNotes.h"

#include "emulator/Vt9rEmulator.h"
#include "midi/JuceMidiSystem.h"

#include <algorithm>
#include <ostream>

namespace tunewright::cli
{

// Lists inputs before outputs from the emulated system under demo, or from JUCE's otherwise, with
// each identifier rewritten by shownIdentifier. ALSA's own error lines are set aside first, before
// any port is listed. Identifiers are padded to the widest one: with "14:0" and "128:0" the width
// is 5, so "14:0" gets one space, then two more before the name. With no ports, nothing goes to
// out, advice goes to err, and the result is still exitSuccess.
int runList (bool demo, bool verbose, std::ostream& out, std::ostream& err)
{
    keepMidiSystemErrorsBack (verbose);

    std::unique_ptr<midi::MidiSystem> system;
    if (demo)
        system = std::make_unique<emulator::EmulatedMidiSystem>();
    else
        system = std::make_unique<midi::JuceMidiSystem>();

    struct Row
    {
        const char* direction;
        juce::String identifier, name;
    };
    std::vector<Row> rows;

    for (const auto& d : system->getInputDevices())
        rows.push_back ({ "in", shownIdentifier (d.identifier), d.name });
    for (const auto& d : system->getOutputDevices())
        rows.push_back ({ "out", shownIdentifier (d.identifier), d.name });

    int width = 0;
    for (const auto& r : rows)
        width = std::max (width, r.identifier.length());

    for (const auto& r : rows)
        out << juce::String (r.direction).paddedRight (' ', 4) << r.identifier.paddedRight (' ', width) << "  " << r.name
            << '\n';

    if (rows.empty())
        err << "tunewright-cli: no MIDI inputs or outputs; " << noPortsAdvice() << '\n';

    return exitSuccess;
}

} // namespace tunewright::cli
