// SPDX-License-Identifier: GPL-3.0-or-later
// tunewright-demo: the program with an emulated VT9R as its only MIDI device,
// for trying a transfer where no unit is attached.
#include "VTZareZuzaApp.h"
#include "emulator/Vt9rEmulator.h"

#include <cstdio>

std::unique_ptr<tunewright::midi::MidiSystem> createMidiSystem()
{
    // Emulator thread: one line per thing the emulated unit sees or does.
    auto system = std::make_unique<tunewright::emulator::EmulatedMidiSystem> ([] (const juce::String& line) {
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    });

    // The demo may run for days: keep no copy of what is sent (the emulator's
    // log keeps its newest lines only).
    system->getPorts().keepReceivedMessages (false);
    return system;
}
