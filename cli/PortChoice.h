// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace tunewright::cli
{

struct PortChoice
{
    juce::String identifier;    // empty when nothing was chosen
    juce::String problem;       // why not, with the candidates; for a usage error
};

// A port by its identifier ("14:0", or the framework's "14-0"), or by a case-insensitive part of its name that
// matches one port only (a name equal to the query wins over names that only
// contain it). direction: "input" or "output", for the messages.
PortChoice choosePort (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& query,
                       const char* direction);

} // namespace tunewright::cli
