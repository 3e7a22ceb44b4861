// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/DeviceMessages.h"

namespace tunewright::device
{

juce::MidiMessage toSysEx (BodyView body)
{
    // The framework wraps the body in F0 and F7.
    return juce::MidiMessage::createSysExMessage (body.data, body.size);
}

Classification classifyMessage (const juce::MidiMessage& message)
{
    // The raw bytes start at the status byte, as the byte version expects.
    return classifyMessage (message.getRawData(), message.getRawDataSize());
}

} // namespace tunewright::device
