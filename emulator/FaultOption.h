// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "emulator/Vt9rEmulator.h"

#include <optional>

namespace tunewright::emulator
{

// A fault as a user writes it on a command line (tunewright-emulator --fault,
// tunewright-cli install --demo-fault); the one reader of that syntax.
struct FaultOption
{
    enum class Kind
    {
        unit,       // `fault`, one misbehaviour of the emulated unit
        silent,     // the unit never answers
        inputBusy,  // the port the unit answers on cannot be opened (in-process ports only)
        outputBusy  // the port to the unit cannot be opened (in-process ports only)
    };

    Kind kind = Kind::unit;
    Vt9rEmulator::Fault fault;

    // Sets it on an emulated unit whose ports are in-process.
    void applyTo (EmulatedMidiSystem& system) const;
};

//   status:PACKET:CODE   answer data packet PACKET with status CODE (0..127) and end the transfer
//   silent:PACKET        answer nothing from data packet PACKET on
//   restart:PACKET       ask for the data again, from packet 0, instead of answering PACKET
//   silent, busy-in, busy-out
// PACKET is 0..255, or "start" for the data start reply.
std::optional<FaultOption> parseFault (const juce::String& text);

inline constexpr const char* faultSyntax =
    "status:PACKET:CODE | silent:PACKET | restart:PACKET (PACKET 0..255 or start) | silent";

} // namespace tunewright::emulator
