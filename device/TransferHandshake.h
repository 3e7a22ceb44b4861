// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/HandshakeCore.h"
#include "song/PacketImage.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tunewright::device
{

// What the handshake needs from whoever runs it, kept narrow so it runs without a window.
class HandshakeHost
{
public:
    virtual ~HandshakeHost() = default;

    // Sends at once on the open output. False when no output is open: nothing went out.
    virtual bool send (const juce::MidiMessage& message) = 0;
    virtual void setStatusText (const juce::String& text) = 0;
    // The destination slot, read when each reply is built: 0 to 2 for "SONG 01"
    // to "SONG 03"; any other value means none is chosen.
    virtual int chosenSlot() = 0;
    virtual const song::PacketImage& packetImage() = 0;
    // The pause before each packet; tests record it instead of sleeping.
    virtual void pause (int milliseconds) = 0;
    // Told after the status text that goes with the event has been set.
    virtual void transferEvent (const TransferEvent&) {}
};

// The device-led transfer (HandshakeCore) with the framework's messages and
// strings at its edge. Not thread-safe; the caller holds the message-thread
// lock around every call.
class TransferHandshake
{
public:
    TransferHandshake (HandshakeHost& host, TransferState& state) noexcept;

    void updatePressed();
    void handleIncoming (const juce::MidiMessage& message);

private:
    class Edge final : public HandshakeCoreHost
    {
    public:
        explicit Edge (HandshakeHost& h) noexcept : host (h) {}

        bool send (BodyView body) override;
        void setStatusText (std::string_view text) override;
        int chosenSlot() override { return host.chosenSlot(); }
        const song::PacketImage& packetImage() override { return host.packetImage(); }
        void pause (int milliseconds) override { host.pause (milliseconds); }
        void transferEvent (const TransferEvent& event) override { host.transferEvent (event); }

    private:
        HandshakeHost& host;
    };

    Edge edge;
    HandshakeCore core;
};

} // namespace tunewright::device
