// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "midi/MidiPorts.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tunewright::midi
{

// An input as the platform's MIDI layer gives it. Deleting it stops and closes it.
class RawInput
{
public:
    virtual ~RawInput() = default;
    virtual void start() = 0;
};

// How the framework's input callback reaches the program.
enum class Delivery
{
    inCallback, // the program's callback runs inside the framework's
    ownThread   // the framework's callback only queues; a thread of the gate's delivers
};

// Passes deliveries on to the program's callback while open. Closing waits for
// a delivery in progress and drops what is still queued; a callback may close
// its own gate.
//
// Delivery::ownThread exists for JUCE 7.0.5's Windows input
// (juce_win32_Midi.cpp, MidiInCollector::handleSysEx): when the callback
// returns, writeFinishedBlocks() hands every buffer marked done back to the
// driver with its byte count set to 0, those that arrived while the callback
// ran and whose own callback is still to come included; such a message is then
// delivered as 0 bytes and dropped. The program's handling takes the message
// thread's lock, pauses and sends, long enough for the unit to answer, so the
// framework's callback must return at once.
class DeliveryGate final : public juce::MidiInputCallback,
                           public std::enable_shared_from_this<DeliveryGate> // made with make_shared
{
public:
    explicit DeliveryGate (juce::MidiInputCallback& target, Delivery how = Delivery::inCallback)
        : program (&target)
    {
        if (how == Delivery::ownThread)
            handOff = std::make_unique<HandOff> (*this);
    }

    ~DeliveryGate() override { handOff.reset(); }

    void setOpen (bool shouldBeOpen)
    {
        // A lock is not handed to the longest waiter (Windows' critical sections
        // never are), so the input thread could take it again for the next
        // message first; it sees this flag and holds back until we are done.
        if (! shouldBeOpen)
            closing = true;

        const juce::ScopedLock sl (lock);
        open = shouldBeOpen && program != nullptr;

        if (handOff != nullptr)
            handOff->clear();

        closing = false;
    }

    // Closes for good: the program's callback may go, the gate may stay.
    void disconnect()
    {
        closing = true;
        const juce::ScopedLock sl (lock);
        open = false;
        program = nullptr;

        if (handOff != nullptr)
            handOff->clear();

        closing = false;
    }

    // The platform's MIDI input thread.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        if (handOff != nullptr)
        {
            if (open && ! closing)
                handOff->push (source, message);
            return;
        }

        deliver (source, message);
    }

    // The program ignores partial SysEx; with a hand-off, waiting here for a
    // delivery in progress would hold up the framework's callback again.
    void handlePartialSysexMessage (juce::MidiInput* source, const juce::uint8* data,
                                    int numBytesSoFar, double timestamp) override
    {
        if (handOff != nullptr)
            return;

        const juce::ScopedLock sl (lock);

        if (open && ! closing)
            program->handlePartialSysexMessage (source, data, numBytesSoFar, timestamp);
    }

    // How many messages may wait for the gate's thread; more are lost, as in a
    // driver's full buffer.
    static constexpr size_t handOffCapacity = 1024;

private:
    void deliver (juce::MidiInput* source, const juce::MidiMessage& message)
    {
        const juce::ScopedLock sl (lock);

        if (open && ! closing)
            program->handleIncomingMidiMessage (source, message);
    }

    // The queue and thread behind Delivery::ownThread. The thread shares the
    // queue's state, and holds the gate only while it delivers, so a callback
    // that lets go of the last port (the gate is then destroyed on this very
    // thread, once the delivery has returned) leaves nothing it still uses.
    class HandOff
    {
    public:
        explicit HandOff (DeliveryGate& g)
            : state (std::make_shared<State>()), thread ([s = state, &g] { run (*s, g); }) {}

        ~HandOff()
        {
            {
                const std::lock_guard<std::mutex> ql (state->mutex);
                state->ending = true;
            }
            state->changed.notify_all();

            if (thread.get_id() == std::this_thread::get_id())
                thread.detach(); // it returns as soon as this delivery has
            else
                thread.join();
        }

        // The framework's input thread.
        void push (juce::MidiInput* source, const juce::MidiMessage& message)
        {
            ++state->framework;
            {
                const std::lock_guard<std::mutex> ql (state->mutex);

                if (state->queue.size() < handOffCapacity)
                    state->queue.push_back ({ source, message });
            }
            state->changed.notify_one();
            --state->framework;
        }

        // Under the gate's lock.
        void clear()
        {
            const std::lock_guard<std::mutex> ql (state->mutex);
            state->queue.clear();
        }

    private:
        struct Item
        {
            juce::MidiInput* source;
            juce::MidiMessage message;
        };

        struct State
        {
            std::mutex mutex;
            std::condition_variable changed;
            std::deque<Item> queue; // guarded by mutex
            bool ending = false;    // guarded by mutex
            std::atomic<int> framework { 0 }; // framework threads inside push()
        };

        // `gate` is touched only while ending is false: until then the gate
        // waits for this thread before it goes.
        static void run (State& s, DeliveryGate& gate)
        {
            std::unique_lock<std::mutex> ql (s.mutex);

            for (;;)
            {
                s.changed.wait (ql, [&] { return s.ending || ! s.queue.empty(); });

                if (s.ending)
                    return;

                {
                    // Destroyed, never assigned over: JUCE 7.0.5's MidiMessage move
                    // assignment drops the old message's heap data without freeing it.
                    const Item item (std::move (s.queue.front()));
                    s.queue.pop_front();
                    auto keep = gate.weak_from_this().lock();
                    ql.unlock();

                    // Let the framework's thread leave its callback and hand its
                    // buffers back before our reply can make the unit answer.
                    while (s.framework.load() != 0)
                        std::this_thread::yield();
                    std::this_thread::yield();

                    if (keep != nullptr)
                        keep->deliver (item.source, item.message);
                } // the gate may go here, with `keep`

                ql.lock();
            }
        }

        std::shared_ptr<State> state;
        std::thread thread;
    };

    juce::MidiInputCallback* program;
    juce::CriticalSection lock; // recursive, so a callback may close its own gate
    std::atomic<bool> open { false };
    std::atomic<bool> closing { false };
    std::unique_ptr<HandOff> handOff; // last member: its thread uses the others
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
