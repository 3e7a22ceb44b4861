// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "emulator/Vt9rEmulator.h"

#include <optional>

namespace tunewright::emulator
{

// A fault as a user writes it on a command line:
//   status:PACKET:CODE   answer data packet PACKET with status CODE (0..127) and end the transfer
//   silent:PACKET        answer nothing from data packet PACKET on
//   restart:PACKET       ask for the data again, from packet 0, instead of answering PACKET
// PACKET is 0..255, or "start" for the data start reply.
std::optional<Vt9rEmulator::Fault> parseFault (const juce::String& text);

inline constexpr const char* faultSyntax = "status:PACKET:CODE | silent:PACKET | restart:PACKET (PACKET 0..255 or start)";

} // namespace tunewright::emulator
