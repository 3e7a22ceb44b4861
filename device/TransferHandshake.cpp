// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TransferHandshake.h"

#include "device/DeviceMessages.h"

namespace tunewright::device
{

// edge is declared before core, so it is constructed first and core is handed a host that already
// exists.
TransferHandshake::TransferHandshake (HandshakeHost& host, TransferState& state) noexcept
    : edge (host), core (edge, state)
{
}

void TransferHandshake::updatePressed()
{
    core.updatePressed();
}

void TransferHandshake::handleIncoming (const juce::MidiMessage& message)
{
    // The raw bytes are passed from the status byte on, as HandshakeCore expects.
    core.handleIncoming (message.getRawData(), message.getRawDataSize());
}

bool TransferHandshake::Edge::send (BodyView body)
{
    // The body becomes a framework SysEx message here, and the host's result passes straight back.
    return host.send (toSysEx (body));
}

// Every text is ASCII.
void TransferHandshake::Edge::setStatusText (std::string_view text)
{
    // An empty view yields an empty string without its data being read.
    host.setStatusText (text.empty() ? juce::String() : juce::String (text.data(), text.size()));
}

} // namespace tunewright::device
