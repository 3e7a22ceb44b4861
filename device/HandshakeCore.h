// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/Protocol.h"
#include "song/PacketImage.h"

#include <cstdint>
#include <string_view>

// The transfer handshake over bytes, without the framework: the desktop's
// TransferHandshake and the web page's WebAssembly both run this.
namespace tunewright::device
{

extern const char* const selectSongErrorText;   // "Error:Select SONG(1..3) "
extern const char* const noMidiOutErrorText;    // "Error : No MIDI Out Device"

// How long to wait after an acknowledgement arrives before the next packet goes out.
inline constexpr int pauseBeforePacketMs = 10;

// Owned by the transfer session. The packer writes packetsSent too (it leaves it at 256),
// which is how a load ends the sending of a running transfer.
struct TransferState
{
    bool transmitting = false;
    std::int32_t packetsSent = 0;
};

// What happened in a transfer, for whoever follows it without reading the
// status texts (the command line's progress and exit status).
struct TransferEvent
{
    enum class Kind
    {
        started,              // a data start request was answered: packets from 0
        packetSent,           // packetsSent is the number sent since the start
        acknowledgedWhenDone, // an acknowledgement with no packet left to send
        deviceError,          // statusCode is the unit's error code; the transfer stops
        sendFailed            // no output was open; nothing went out
    };

    Kind kind;
    int packetsSent = 0;
    int statusCode = 0;
};

// What the handshake needs from whoever carries its messages, in bytes.
class HandshakeCoreHost
{
public:
    virtual ~HandshakeCoreHost() = default;

    // Sends the message with this body (the host adds F0 and F7) at once.
    // False when no output is open: nothing went out.
    virtual bool send (BodyView body) = 0;
    virtual void setStatusText (std::string_view text) = 0;
    // 0 to 2 for "SONG 01" to "SONG 03", read when each reply is built; any other value: none chosen.
    virtual int chosenSlot() = 0;
    virtual const song::PacketImage& packetImage() = 0;
    // The pause before each packet, timed from the acknowledgement's arrival.
    virtual void pause (int milliseconds) = 0;
    // Told after the status text that goes with the event has been set.
    virtual void transferEvent (const TransferEvent&) {}
};

// The device-led transfer: "Update" asks, the device's requests are answered,
// and each acknowledgement releases one packet. Not thread-safe: one caller at a time.
class HandshakeCore
{
public:
    HandshakeCore (HandshakeCoreHost& host, TransferState& state) noexcept;

    void updatePressed();
    // A received message, size bytes from its status byte on.
    void handleIncoming (const std::uint8_t* message, int size);

private:
    int chosenSlot();   // 0 to 2, or -1 when nothing valid is chosen
    void answerSongSelect();
    void answerDataStart();
    void acknowledge();
    void sendFailed();

    HandshakeCoreHost& host;
    TransferState& state;
};

} // namespace tunewright::device
