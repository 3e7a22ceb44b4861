// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceMessages.h"
#include "device/TransferHandshake.h"
#include "session/ThreadContract.h"
#include "song/SongStore.h"

#include <juce_events/juce_events.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace tunewright::midi
{
class MidiSystem;
class MidiInputPort;
class MidiOutputPort;
}

namespace tunewright::session
{

// What a session tells whoever shows it: the window's widgets, or the command
// line's output. Called on the message thread, or on a MIDI input thread that
// holds the message-thread lock; never two at once.
class SessionListener
{
public:
    virtual ~SessionListener() = default;

    // Every text the status box would be set to, repeats included.
    virtual void statusTextChanged (const juce::String& text) = 0;
    virtual void updateEnabledChanged (bool enabled) = 0;

    // A file was refused for its size; comes before "Error.." is shown.
    virtual void songRefusedForSize() {}

    // A device message has been handled (its replies sent, its text shown).
    virtual void deviceMessageHandled (const device::Classification&) {}

    // What the message did to the transfer, right after its status text.
    virtual void transferEvent (const device::TransferEvent&) {}
};

// Every message in and out, for a log. Must be thread-safe: messages in are
// seen on the MIDI input thread as they arrive, before any lock; messages out
// on the sending thread, right before the send.
class MessageObserver
{
public:
    virtual ~MessageObserver() = default;
    virtual void messageReceived (const juce::MidiMessage& message) = 0;
    virtual void messageSent (const juce::MidiMessage& message) = 0;
};

// One transfer session without a window: the MIDI ports and their device
// lists, the loaded song, the transfer state and the handshake, and the
// hand-off of received messages to the message thread. The main panel shows
// one; the command line runs one on its own message loop.
//
// Everything runs on the message thread, except the MIDI input callback, which
// does its whole handling while holding the message-thread lock (the 10 ms
// pause included), so the state is only ever touched under that lock.
class TransferSession final : private juce::MidiInputCallback
{
public:
    // Message thread. Reads the device lists once.
    explicit TransferSession (midi::MidiSystem& system);

    // Message thread: stops and closes the input, then closes the output.
    ~TransferSession() override;

    // Message thread, before any port opens.
    void setListener (SessionListener* listener) noexcept
    {
        TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
        sessionListener = listener;
    }
    void setMessageObserver (MessageObserver* observer) noexcept
    {
        TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
        messageObserver = observer;
    }

    // As read at construction.
    const juce::Array<juce::MidiDeviceInfo>& getInputDevices() const noexcept { return inputDevices; }
    const juce::Array<juce::MidiDeviceInfo>& getOutputDevices() const noexcept { return outputDevices; }

    // Message thread. Each closes its direction's port, then opens the device
    // with this identifier (an empty one opens nothing); false, with the open
    // failure shown as the status, when nothing could be opened. A new output
    // gets the AttachMessage before anything else.
    bool chooseInput (const juce::String& identifier);
    bool chooseOutput (const juce::String& identifier);
    void closePorts();
    bool hasInput() const noexcept { return midiInput != nullptr; }
    bool hasOutput() const noexcept { return midiOutput != nullptr; }

    // Message thread. Loads a song as "Open SMF" does: the status text and
    // whether "Update" is enabled go to the listener.
    song::LoadOutcome loadSong (song::SongSource& source);
    // The file is closed before the listener hears of the outcome.
    song::LoadOutcome loadSongFile (const juce::File& file);

    // Message thread. 0 to 2 for "SONG 01" to "SONG 03", -1 for none. The
    // replies carry the slot chosen when each is built.
    void setSlot (int slot) noexcept
    {
        TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
        chosenSlot = slot;
    }
    int getSlot() const noexcept { return slotSource ? slotSource() : chosenSlot; }

    // Where the slot is read instead, each time a reply is built: the window's
    // destination list, whose choice is current before its change notification
    // arrives. Called with the message-thread lock held.
    void setSlotSource (std::function<int()> source)
    {
        TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
        slotSource = std::move (source);
    }

    // Message thread: "Update" pressed, with the slot chosen now.
    void pressUpdate (int slot);

    // Any thread but a signal handler's. Once it returns, no send is in
    // progress and nothing more is ever sent. `note` is told first, while no
    // send can start, so what it records is ordered with the messages sent.
    void stopSending (const std::function<void()>& note = {});

    // Message thread, or under its lock.
    const device::TransferState& getTransferState() const noexcept { return transferState; }
    const song::SongStore& getSongStore() const noexcept { return *songBuffers; }
    const juce::String& getStatusText() const noexcept { return statusText; }

    // A received message, handled as the MIDI input callback does; for a caller
    // that already holds the message-thread lock. The pause before a packet is
    // timed from this call.
    void handleIncoming (const juce::MidiMessage& message);

private:
    using Clock = std::chrono::steady_clock;

    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override;
    void handleIncoming (const juce::MidiMessage& message, Clock::time_point arrival);
    void handOverToMessageThread (const juce::MidiMessage& message, Clock::time_point arrival);
    void closeInput();
    bool send (const juce::MidiMessage& message);
    void showStatus (const juce::String& text);
    void showUpdateEnabled (bool enabled);
    void tellTransferEvent (const device::TransferEvent& event);
    void showLoadOutcome (const song::LoadOutcome& outcome);

    class Host;
    class PortChange;
    struct Anchor;

    midi::MidiSystem& midi;
    SessionListener* sessionListener = nullptr;
    MessageObserver* messageObserver = nullptr;

    std::unique_ptr<song::SongStore> songBuffers;
    int32_t runningChecksum = 0;
    device::TransferState transferState; // transmitting, packetsSent
    int chosenSlot = -1;
    std::function<int()> slotSource;
    juce::String statusText;
    std::unique_ptr<Host> host;
    std::unique_ptr<device::TransferHandshake> handshake;

    juce::Array<juce::MidiDeviceInfo> inputDevices, outputDevices;
    std::unique_ptr<midi::MidiInputPort> midiInput;
    std::unique_ptr<midi::MidiOutputPort> midiOutput;

    // Opening or closing any port waits for a MIDI delivery in progress, and a
    // delivery may be waiting for the message thread: while the message thread
    // changes ports, a waiting delivery gives up its wait. Its message is then
    // handed to the message thread, or dropped when its input is closing.
    juce::MessageManager::Lock deliveryLock;
    std::atomic<bool> deliveriesMustYield { false };
    std::atomic<bool> inputClosing { false };
    std::shared_ptr<Anchor> anchor; // lets queued hand-offs find out the session is gone

    // Held around every send, so stopSending() knows no send is under way.
    std::mutex sendMutex;
    bool sendingStopped = false;

    JUCE_DECLARE_NON_COPYABLE (TransferSession)
};

} // namespace tunewright::session
