// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "midi/MidiPorts.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tunewright::midi
{

// An input as the platform's MIDI layer gives it. Deleting it stops and closes it.
class RawInput
{
public:
    virtual ~RawInput() = default;
    virtual void start() = 0;
};

// Passes deliveries on to the program's callback while open. Closing waits for
// a delivery in progress; a callback may close its own gate.
class DeliveryGate final : public juce::MidiInputCallback
{
public:
    explicit DeliveryGate (juce::MidiInputCallback& target) : program (&target) {}

    void setOpen (bool shouldBeOpen)
    {
        // A lock is not handed to the longest waiter (Windows' critical sections
        // never are), so the input thread could take it again for the next
        // message first; it sees this flag and holds back until we are done.
        if (! shouldBeOpen)
            closing = true;

        const juce::ScopedLock sl (lock);
        open = shouldBeOpen && program != nullptr;
        closing = false;
    }

    // Closes for good: the program's callback may go, the gate may stay.
    void disconnect()
    {
        closing = true;
        const juce::ScopedLock sl (lock);
        open = false;
        program = nullptr;
        closing = false;
    }

    // The platform's MIDI input thread.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        const juce::ScopedLock sl (lock);

        if (open && ! closing)
            program->handleIncomingMidiMessage (source, message);
    }

    void handlePartialSysexMessage (juce::MidiInput* source, const juce::uint8* data,
                                    int numBytesSoFar, double timestamp) override
    {
        const juce::ScopedLock sl (lock);

        if (open && ! closing)
            program->handlePartialSysexMessage (source, data, numBytesSoFar, timestamp);
    }

private:
    juce::MidiInputCallback* program;
    juce::CriticalSection lock; // recursive, so a callback may close its own gate
    bool open = false;
    std::atomic<bool> closing { false };
};

// JUCE 7.0.5 on Linux (juce_linux_Midi.cpp) reads every input on one shared
// thread. When the last started input stops, it only asks that thread to end,
// and starting an input before the thread has noticed (up to 100 ms) does not
// start it again: the thread ends and the new input never receives. So a
// stopped or closed input is never stopped at the platform level; its gate
// closes and it is kept, started, until another input has started, then
// closed, or until the MIDI system goes. Closing it any sooner, even when the
// program is done with its ports, would make the next start, within 100 ms,
// meet the same fault. One keeper per MIDI system; every member may run on any
// thread.
class RetiredInputs
{
public:
    ~RetiredInputs() { releaseAll(); }

    void retire (std::unique_ptr<RawInput> input, std::shared_ptr<DeliveryGate> gate)
    {
        Entry previous;
        {
            const std::lock_guard<std::mutex> sl (mutex);
            previous = std::exchange (kept, Entry { std::move (input), std::move (gate) });
        }
        // The new one keeps the thread running; closing waits for deliveries, so outside the lock.
        previous.close();
    }

    void releaseAll()
    {
        Entry previous;
        {
            const std::lock_guard<std::mutex> sl (mutex);
            previous = std::move (kept);
        }
        previous.close();
    }

private:
    struct Entry
    {
        std::unique_ptr<RawInput> input;
        std::shared_ptr<DeliveryGate> gate; // outlives the input that calls it

        void close() { input.reset(); gate.reset(); }
    };

    std::mutex mutex;
    Entry kept;
};

// The port the program holds: start() opens its gate once the platform input
// runs (and only then closes a kept one), stop() closes the gate.
class GatedInputPort final : public MidiInputPort
{
public:
    GatedInputPort (std::shared_ptr<RetiredInputs> keeper, std::shared_ptr<DeliveryGate> deliveryGate,
                    std::unique_ptr<RawInput> rawInput)
        : retired (std::move (keeper)), gate (std::move (deliveryGate)), input (std::move (rawInput)) {}

    ~GatedInputPort() override
    {
        gate->disconnect();

        if (everStarted)
            retired->retire (std::move (input), std::move (gate));
    }

    void start() override
    {
        input->start();
        everStarted = true;
        retired->releaseAll();
        gate->setOpen (true);
    }

    void stop() override { gate->setOpen (false); }

private:
    std::shared_ptr<RetiredInputs> retired;
    std::shared_ptr<DeliveryGate> gate;
    std::unique_ptr<RawInput> input;
    bool everStarted = false;
};

} // namespace tunewright::midi
