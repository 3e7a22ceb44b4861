// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "song/PacketImage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace tunewright::device
{

extern const char* const selectSongErrorText;   // "Error:Select SONG(1..3) "
extern const char* const noMidiOutErrorText;    // "Error : No MIDI Out Device"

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

// The device-led transfer: "Update" asks, the device's requests are answered,
// and each acknowledgement releases one packet. Not thread-safe; the caller
// holds the message-thread lock around every call.
class TransferHandshake
{
public:
    TransferHandshake (HandshakeHost& host, TransferState& state) noexcept;

    void updatePressed();
    void handleIncoming (const juce::MidiMessage& message);

    // How long handleIncoming() pauses before it answers this message, whatever
    // the state: every acknowledgement gets the pause before a packet. Any thread.
    static int pauseBeforeAnswerMs (const juce::MidiMessage& message);

private:
    int chosenSlot();   // 0 to 2, or -1 when nothing valid is chosen
    void answerSongSelect();
    void answerDataStart();
    void acknowledge();
    void sendFailed();

    HandshakeHost& host;
    TransferState& state;
};

} // namespace tunewright::device
