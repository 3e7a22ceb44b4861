// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/FaultOption.h"

namespace tunewright::emulator
{
namespace
{
std::optional<int> parseNumber (const juce::String& text, int lowest, int highest)
{
    // Only digits are accepted, and at most three of them, so getIntValue cannot overflow and
    // signs are refused. "007" still reads as 7.
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 3)
        return std::nullopt;

    const auto value = text.getIntValue();
    if (value < lowest || value > highest)
        return std::nullopt;

    return value;
}

std::optional<int> parsePacket (const juce::String& text)
{
    // "start" stands for the data start reply and is returned as the atDataStart sentinel instead
    // of a packet number.
    if (text == "start")
        return Vt9rEmulator::Fault::atDataStart;

    // Any other packet must be 0 to packetCount - 1.
    return parseNumber (text, 0, Vt9rEmulator::packetCount - 1);
}

std::optional<Vt9rEmulator::Fault> parseUnitFault (const juce::String& text)
{
    // The text is split on colons with no quote characters, so "status:12:6" gives status, 12 and
    // 6.
    const auto parts = juce::StringArray::fromTokens (text, ":", "");

    if (parts.size() < 2)
        return std::nullopt;

    const auto packet = parsePacket (parts[1]);
    if (! packet)
        return std::nullopt;

    const auto& kind = parts[0];

    // A status fault with a bad code falls through to the size check below and fails there,
    // because it has three parts.
    if (kind == "status" && parts.size() == 3)
        if (const auto code = parseNumber (parts[2], 0, 127))
            return Vt9rEmulator::Fault::status (*packet, *code);

    // silent and restart take exactly one PACKET part; any extra part refuses them.
    if (parts.size() != 2)
        return std::nullopt;

    if (kind == "silent")
        return Vt9rEmulator::Fault::stopAnswering (*packet);

    if (kind == "restart")
        return Vt9rEmulator::Fault::restart (*packet);

    return std::nullopt;
}
} // namespace

std::optional<FaultOption> parseFault (const juce::String& text)
{
    // The plain words are tried first, so a bare "silent" means a unit that never answers rather
    // than a fault at a packet.
    if (text == "silent")
        return FaultOption { FaultOption::Kind::silent, {} };
    if (text == "busy-in")
        return FaultOption { FaultOption::Kind::inputBusy, {} };
    if (text == "busy-out")
        return FaultOption { FaultOption::Kind::outputBusy, {} };

    if (const auto fault = parseUnitFault (text))
        return FaultOption { FaultOption::Kind::unit, *fault };

    return std::nullopt;
}

void FaultOption::applyTo (EmulatedMidiSystem& system) const
{
    // Unit faults and silence are set on the emulator. The busy options make the in-process ports
    // refuse to open the matching identifier.
    auto& emulator = system.getEmulator();

    switch (kind)
    {
        case Kind::unit: emulator.addFault (fault); return;
        case Kind::silent: emulator.setAnswering (false); return;
        case Kind::inputBusy: system.getPorts().setOpenFails (emulator.getInputIdentifier(), true); return;
        case Kind::outputBusy: system.getPorts().setOpenFails (emulator.getOutputIdentifier(), true); return;
    }
}

} // namespace tunewright::emulator
