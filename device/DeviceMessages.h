// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/Protocol.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstddef>

// The protocol (Protocol.h) at the desktop's edge: its messages as the
// framework's MIDI messages.
namespace tunewright::device
{

juce::MidiMessage toSysEx (BodyView body);

template <std::size_t N>
juce::MidiMessage toSysEx (const std::array<std::uint8_t, N>& body)
{
    return toSysEx (viewOf (body));
}

// Recognises a received message; as classifyMessage (bytes, size).
Classification classifyMessage (const juce::MidiMessage& message);

} // namespace tunewright::device
