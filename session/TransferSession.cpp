// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/TransferSession.h"

#include "midi/MidiPorts.h"

#include <thread>

namespace tunewright::session
{

namespace
{
// A chosen file, read through the framework's file stream.
class FileSongSource final : public song::SongSource
{
public:
    explicit FileSongSource (const juce::File& file) : stream (file) {}

    int64_t length() override { return stream.openedOk() ? stream.getTotalLength() : -1; }

    int64_t read (uint8_t* destination, int64_t count) override
    {
        if (! stream.openedOk())
            return -1;
        return stream.read (destination, (size_t) count);
    }

private:
    juce::FileInputStream stream;
};

// Returns at the deadline, never before it and rarely more than a few
// microseconds after: a plain sleep oversleeps by a few hundred microseconds,
// so it ends a margin early and the rest is a yielding wait on the clock.
void waitUntil (std::chrono::steady_clock::time_point deadline)
{
    constexpr auto sleepMargin = std::chrono::microseconds (1000);

    if (deadline - std::chrono::steady_clock::now() > sleepMargin)
        std::this_thread::sleep_until (deadline - sleepMargin);

    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}
} // namespace

struct TransferSession::Anchor
{
    TransferSession* session; // message thread only
};

// The session's side of the handshake. Called only with the message-thread lock held.
class TransferSession::Host final : public device::HandshakeHost
{
public:
    explicit Host (TransferSession& s) : session (s) {}

    bool send (const juce::MidiMessage& message) override { return session.send (message); }
    void setStatusText (const juce::String& text) override { session.showStatus (text); }
    int chosenSlot() override { return session.getSlot(); }
    const song::PacketImage& packetImage() override { return session.songBuffers->packetImage; }
    // Timed from the acknowledgement's arrival, so the wait for the message
    // thread's lock counts towards the pause instead of adding to it.
    void pause (int milliseconds) override { waitUntil (arrival + std::chrono::milliseconds (milliseconds)); }
    void transferEvent (const device::TransferEvent& event) override { session.tellTransferEvent (event); }

    // When the message being handled reached the session.
    Clock::time_point arrival;

private:
    TransferSession& session;
};

// Message thread, around every open and close of a port.
class TransferSession::PortChange
{
public:
    explicit PortChange (TransferSession& s) : session (s)
    {
        session.deliveriesMustYield = true;
        session.deliveryLock.abort();
    }

    ~PortChange() { session.deliveriesMustYield = false; }

private:
    TransferSession& session;
    JUCE_DECLARE_NON_COPYABLE (PortChange)
};

// Message thread.
TransferSession::TransferSession (midi::MidiSystem& system)
    : midi (system),
      songBuffers (std::make_unique<song::SongStore> (device::dataPacketHeader)),
      host (std::make_unique<Host> (*this)),
      handshake (std::make_unique<device::TransferHandshake> (*host, transferState)),
      anchor (std::make_shared<Anchor> (Anchor { this }))
{
    TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
    inputDevices = midi.getInputDevices();
    outputDevices = midi.getOutputDevices();
}

// Message thread.
TransferSession::~TransferSession()
{
    TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
    closePorts();
    anchor->session = nullptr;
}

// Message thread.
void TransferSession::closePorts()
{
    TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
    closeInput();
    const PortChange change (*this);
    midiOutput.reset();
}

// Message thread. The old output closes before the new one opens, so the same
// device can be chosen again.
bool TransferSession::chooseOutput (const juce::String& identifier)
{
    TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();

    {
        const PortChange change (*this);
        midiOutput.reset();

        if (identifier.isNotEmpty())
            midiOutput = midi.openOutput (identifier);
    }

    if (midiOutput == nullptr)
    {
        showStatus ("Error : MIDI Out open failed");
        return false;
    }

    send (device::toSysEx (device::attachMessage()));
    return true;
}

// Message thread.
bool TransferSession::chooseInput (const juce::String& identifier)
{
    TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
    closeInput();

    if (identifier.isNotEmpty())
    {
        const PortChange change (*this);
        midiInput = midi.openInput (identifier, *this);
    }

    if (midiInput == nullptr)
    {
        showStatus ("Error : MIDI In open failed");
        return false;
    }

    midiInput->start();
    return true;
}

// Message thread, holding its lock. Stopping waits for a delivery in progress,
// and a delivery may be waiting for this very lock: tell it to give up first.
void TransferSession::closeInput()
{
    if (midiInput == nullptr)
        return;

    inputClosing = true;
    {
        const PortChange change (*this);
        midiInput->stop();
        midiInput.reset();
    }
    inputClosing = false;
}

// Message thread.
song::LoadOutcome TransferSession::loadSong (song::SongSource& source)
{
    TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
    const auto outcome = song::loadSong (*songBuffers, source, { transferState.packetsSent, runningChecksum });
    showLoadOutcome (outcome);
    return outcome;
}

// Message thread.
song::LoadOutcome TransferSession::loadSongFile (const juce::File& file)
{
    TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();

    // The file is closed before anything is shown, the size alert included.
    const auto outcome = [&] {
        FileSongSource source (file);
        return song::loadSong (*songBuffers, source, { transferState.packetsSent, runningChecksum });
    }();

    showLoadOutcome (outcome);
    return outcome;
}

void TransferSession::showLoadOutcome (const song::LoadOutcome& outcome)
{
    if (! outcome.passedSizeTest() && sessionListener != nullptr)
        sessionListener->songRefusedForSize();

    showStatus (song::statusText (outcome));
    showUpdateEnabled (outcome.succeeded());
}

// Message thread.
void TransferSession::pressUpdate (int slot)
{
    TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
    chosenSlot = slot;
    handshake->updatePressed();
}

void TransferSession::stopSending (const std::function<void()>& note)
{
    const std::lock_guard<std::mutex> sl (sendMutex);
    sendingStopped = true;

    if (note)
        note();
}

// Under the message-thread lock.
bool TransferSession::send (const juce::MidiMessage& message)
{
    const std::lock_guard<std::mutex> sl (sendMutex);

    if (midiOutput == nullptr || sendingStopped)
        return false;

    // Noted before it goes, so a log shows it before the answer it causes.
    if (messageObserver != nullptr)
        messageObserver->messageSent (message);

    midiOutput->sendMessageNow (message);
    return true;
}

void TransferSession::showStatus (const juce::String& text)
{
    statusText = text;

    if (sessionListener != nullptr)
        sessionListener->statusTextChanged (text);
}

void TransferSession::tellTransferEvent (const device::TransferEvent& event)
{
    if (sessionListener != nullptr)
        sessionListener->transferEvent (event);
}

void TransferSession::showUpdateEnabled (bool enabled)
{
    if (sessionListener != nullptr)
        sessionListener->updateEnabledChanged (enabled);
}

// Under the message-thread lock.
void TransferSession::handleIncoming (const juce::MidiMessage& message)
{
    TUNEWRIGHT_ASSERT_MESSAGE_THREAD_LOCKED();
    handleIncoming (message, Clock::now());
}

// Under the message-thread lock.
void TransferSession::handleIncoming (const juce::MidiMessage& message, Clock::time_point arrival)
{
    host->arrival = arrival;
    handshake->handleIncoming (message);

    if (sessionListener != nullptr)
    {
        const auto received = device::classifyMessage (message);

        if (received.kind != device::MessageKind::notDeviceMessage)
            sessionListener->deviceMessageHandled (received);
    }
}

// MIDI input thread, inside the input's delivery lock. The whole handling runs
// with the message-thread lock, so it never overlaps widget work or a load.
void TransferSession::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    // Taken here rather than read from the message: the framework (JUCE 7.0.5)
    // stamps it from a millisecond counter, up to 1 ms before it arrived, which
    // would shorten the pause.
    const auto arrival = Clock::now();

    if (messageObserver != nullptr)
        messageObserver->messageReceived (message);

    for (;;)
    {
        if (inputClosing)
            return; // the message goes with its input

        if (deliveriesMustYield)
        {
            handOverToMessageThread (message, arrival);
            return;
        }

        if (deliveryLock.tryEnter())
            break;

        // A failed wait is an abort (or a stale one), unless the loop is ending.
        if (juce::MessageManager::getInstance()->hasStopMessageBeenSent())
            return;
    }

    handleIncoming (message, arrival);
    deliveryLock.exit();
}

// MIDI input thread. Queued behind the messages already waiting for the
// message thread, so the handling keeps the order of arrival.
void TransferSession::handOverToMessageThread (const juce::MidiMessage& message, Clock::time_point arrival)
{
    juce::MessageManager::callAsync ([a = anchor, message, arrival] {
        auto* session = a->session;

        if (session != nullptr && session->midiInput != nullptr && ! session->inputClosing)
            session->handleIncoming (message, arrival);
    });
}

} // namespace tunewright::session
