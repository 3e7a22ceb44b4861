// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/Vt9rEmulator.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace tunewright::emulator
{
namespace
{

using Clock = std::chrono::steady_clock;
using Outcome = UnitModel::Outcome;

// Wraps one whole answer from the model (F0 through F7, as Outcome keeps them) in the framework's
// message type so the ports can carry it.
juce::MidiMessage toMessage (const std::vector<std::uint8_t>& bytes)
{
    return juce::MidiMessage (bytes.data(), (int) bytes.size());
}

// One entry in the emulator thread's queue. receive() adds the program's messages and
// sendToProgram adds the emulator's own, so both are handled in the order they were queued.
struct Task
{
    bool fromProgram = true; // else: a message the emulator was told to send
    juce::MidiMessage message;
    // Set only under midiCable for the program's messages. Messages from sendToProgram carry the
    // time they were queued, and run() never waits on them.
    Clock::time_point due;   // when its last byte has reached the unit
};

} // namespace

Vt9rEmulator::Fault Vt9rEmulator::Fault::status (int packet, int code)
{
    Fault f;
    f.kind = Kind::status;
    f.packet = packet;
    f.statusCode = code;
    return f;
}

Vt9rEmulator::Fault Vt9rEmulator::Fault::stopAnswering (int packet)
{
    Fault f;
    f.kind = Kind::stopAnswering;
    f.packet = packet;
    return f;
}

Vt9rEmulator::Fault Vt9rEmulator::Fault::restart (int packet)
{
    Fault f;
    f.kind = Kind::restart;
    f.packet = packet;
    return f;
}

Vt9rEmulator::Fault Vt9rEmulator::Fault::extraMessage (int packet, const juce::MidiMessage& message)
{
    Fault f;
    f.kind = Kind::extraMessage;
    f.packet = packet;
    // The raw bytes are copied because the model works on plain bytes rather than the framework's
    // message type.
    f.message.assign (message.getRawData(), message.getRawData() + message.getRawDataSize());
    return f;
}

struct Vt9rEmulator::Impl
{
    Impl (midi::InProcessMidiSystem& s, const juce::String& in) : system (s), inputId (in) {}

    midi::InProcessMidiSystem& system;
    const juce::String inputId;

    // becameIdle is mutable so the const waitUntilIdle can wait on it. wake rouses the worker for
    // new tasks, for exit and from its timeout sleep.
    mutable std::mutex mutex; // guards everything below
    std::condition_variable wake;
    mutable std::condition_variable becameIdle;
    std::deque<Task> queue;
    // Stays true after a task is popped until its answers are out, so waitUntilIdle cannot see an
    // empty queue while the last task is still being handled.
    bool busy = false;
    bool exitRequested = false;

    Timing timing = Timing::immediate;
    // When the last byte already queued on the simulated cable arrives, so messages sent back to
    // back line up behind each other.
    Clock::time_point cableFreeAt {};
    std::chrono::milliseconds replyTimeout { 0 };
    // Armed only while the unit awaits the program. Every popped task clears it.
    std::optional<Clock::time_point> timeoutAt;

    Observer observer;
    UnitModel unit;
    juce::StringArray log;
    int logLimit = defaultLogLimit;

    std::thread worker;

    // The program's sending thread, inside its send: only queues.
    void receive (const juce::MidiMessage& message)
    {
        {
            const std::lock_guard<std::mutex> sl (mutex);
            auto due = Clock::now();

            if (timing == Timing::midiCable)
            {
                // Example: two 10-byte messages sent at once. The first is due at now + 3.2 ms (10
                // × 320 µs). The second starts from cableFreeAt and is due at now + 6.4 ms.
                due = std::max (due, cableFreeAt) + wireTime (message.getRawDataSize());
                cableFreeAt = due;
            }

            queue.push_back ({ true, message, due });
        }
        // Notifies after the lock is released, so the woken worker can take the mutex at once.
        wake.notify_all();
    }

    //==========================================================================
    // Everything below runs on the emulator's thread with the mutex held.

    void trimLog()
    {
        // With a limit of 0 every line is removed.
        if (log.size() > logLimit)
            log.removeRange (0, log.size() - logLimit);
    }

    // The model's lines join the log before anyone is told of them.
    void keepLines (const Outcome& out)
    {
        for (const auto& line : out.lines)
            log.add (juce::String (line));
        trimLog();
    }

    //==========================================================================
    // The emulator's thread.
    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            if (exitRequested)
                return;

            if (queue.empty())
            {
                // The timeout is checked only when nothing is queued. A woken wait loops back
                // here, so a spurious wake or a new task is re-examined before anything fires.
                if (timeoutAt && Clock::now() >= *timeoutAt)
                    handleTimeout (lock);
                else if (timeoutAt)
                    wake.wait_until (lock, *timeoutAt);
                else
                    wake.wait (lock);

                continue;
            }

            auto task = std::move (queue.front());
            queue.pop_front();
            busy = true;
            timeoutAt.reset();

            Outcome out;

            if (task.fromProgram)
            {
                // The wait releases the mutex, so the program can keep queueing while this message
                // is still on the wire.
                if (! waitUntil (lock, task.due))
                    return;

                unit.handle (task.message.getRawData(), task.message.getRawDataSize(), out);
            }
            else
            {
                // The emulator's own messages bypass the model. They go out as answers with a
                // "sent" line, and deliver counts them in messagesSent.
                const auto* raw = task.message.getRawData();
                out.answers.emplace_back (raw, raw + task.message.getRawDataSize());
                out.lines.push_back ("sent " + UnitModel::hexOf (raw, task.message.getRawDataSize()));
            }

            keepLines (out);

            // On exit the task is abandoned without finishTask. The destructor is joining, so no
            // idle waiter matters.
            if (! deliver (lock, out))
                return;

            // The timer starts only after the answers have gone out, cable time included. The
            // program's silence is therefore measured from the last answer it was sent.
            if (unit.awaitsProgram() && replyTimeout > std::chrono::milliseconds::zero())
                timeoutAt = Clock::now() + replyTimeout;

            finishTask();
        }
    }

    void handleTimeout (std::unique_lock<std::mutex>& lock)
    {
        timeoutAt.reset();

        // The unit may have stopped awaiting since the timer was armed, for example after
        // setAnswering (false). In that case the timeout passes without effect.
        if (! unit.awaitsProgram())
            return;

        busy = true;
        Outcome out;
        // The model is told the configured limit, not the time that actually passed.
        unit.timeOut ((int) replyTimeout.count(), out);
        keepLines (out);
        // The result is not checked here, because run() tests exitRequested at the top of its
        // loop.
        deliver (lock, out);
        finishTask();
    }

    void finishTask()
    {
        busy = false;

        // Idle waiters are woken only when nothing is left. Their predicate also checks busy.
        if (queue.empty())
            becameIdle.notify_all();
    }

    // False when the emulator is being destroyed.
    bool waitUntil (std::unique_lock<std::mutex>& lock, Clock::time_point when)
    {
        // The predicate ignores wakes for new tasks, so only exit or the deadline ends the wait.
        wake.wait_until (lock, when, [&] { return exitRequested || Clock::now() >= when; });
        return ! exitRequested;
    }

    // Reports the lines and sends the answers without the lock, so the observer
    // may call back and the program may send meanwhile.
    bool deliver (std::unique_lock<std::mutex>& lock, const Outcome& out)
    {
        // A copy is called so that setObserver, even from inside the observer, never replaces the
        // function while it runs unlocked.
        auto observerCopy = observer;
        lock.unlock();

        if (observerCopy)
            for (auto& line : out.lines)
                observerCopy (juce::String (line));

        lock.lock();

        for (auto& answer : out.answers)
        {
            // Under midiCable each answer is delayed by its own wire time, so several answers
            // arrive one after another. An exit during the wait stops the sending.
            if (timing == Timing::midiCable && ! waitUntil (lock, Clock::now() + wireTime ((int) answer.size())))
                return false;

            // The lock is released around the send, because the program may send from its callback
            // and receive() takes this mutex.
            lock.unlock();
            system.sendToProgram (inputId, toMessage (answer));
            lock.lock();
            ++unit.counters.messagesSent;
        }

        return ! exitRequested;
    }
};

//==============================================================================
Vt9rEmulator::Vt9rEmulator (midi::InProcessMidiSystem& s, const juce::String& inputName, const juce::String& outputName)
    : system (s)
{
    // The input device is made first so Impl can hold its id. The output callback and the worker
    // both use Impl, so they come after it.
    inputId = system.addInputDevice (inputName);
    impl = std::make_unique<Impl> (system, inputId);
    outputId = system.addOutputDevice (outputName, [i = impl.get()] (const juce::MidiMessage& m) { i->receive (m); });
    impl->worker = std::thread ([i = impl.get()] { i->run(); });
}

Vt9rEmulator::~Vt9rEmulator()
{
    // Waits for a send in progress, so nothing reaches the emulator afterwards.
    system.removeDevice (outputId);
    // After both removals no receive() can start, so setting exit below leaves the worker nothing
    // further to take.
    system.removeDevice (inputId);

    {
        const std::lock_guard<std::mutex> sl (impl->mutex);
        impl->exitRequested = true;
    }
    impl->wake.notify_all();
    // Joins before impl is destroyed, because the worker and the callbacks hold raw pointers to
    // it.
    impl->worker.join();
}

void Vt9rEmulator::setObserver (Observer observer)
{
    const std::lock_guard<std::mutex> sl (impl->mutex);
    impl->observer = std::move (observer);
}

void Vt9rEmulator::setTiming (Timing timing)
{
    const std::lock_guard<std::mutex> sl (impl->mutex);
    impl->timing = timing;
}

void Vt9rEmulator::setReplyTimeout (std::chrono::milliseconds limit)
{
    const std::lock_guard<std::mutex> sl (impl->mutex);
    impl->replyTimeout = limit;
}

void Vt9rEmulator::addFault (const Fault& fault)
{
    const std::lock_guard<std::mutex> sl (impl->mutex);
    impl->unit.addFault (fault);
}

void Vt9rEmulator::clearFaults()
{
    const std::lock_guard<std::mutex> sl (impl->mutex);
    impl->unit.clearFaults();
}

void Vt9rEmulator::setAnswering (bool shouldAnswer)
{
    const std::lock_guard<std::mutex> sl (impl->mutex);
    impl->unit.setAnswering (shouldAnswer);
}

void Vt9rEmulator::sendToProgram (const juce::MidiMessage& message)
{
    {
        const std::lock_guard<std::mutex> sl (impl->mutex);
        impl->queue.push_back ({ false, message, Clock::now() });
    }
    impl->wake.notify_all();
}

bool Vt9rEmulator::waitUntilIdle (std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock (impl->mutex);
    // Returns false if the limit passes first.
    return impl->becameIdle.wait_for (lock, limit, [this] { return impl->queue.empty() && ! impl->busy; });
}

std::array<std::uint8_t, Vt9rEmulator::songBytes> Vt9rEmulator::getSlot (int slot) const
{
    jassert (slot >= 0 && slot < slotCount);
    const std::lock_guard<std::mutex> sl (impl->mutex);
    // A copy is returned under the lock, so the caller never reads a slot while a song is being
    // stored.
    return impl->unit.slot (slot);
}

bool Vt9rEmulator::hasSong (int slot) const
{
    const std::lock_guard<std::mutex> sl (impl->mutex);
    return impl->unit.hasSong (slot);
}

Vt9rEmulator::Counters Vt9rEmulator::getCounters() const
{
    const std::lock_guard<std::mutex> sl (impl->mutex);
    return impl->unit.counters;
}

juce::StringArray Vt9rEmulator::getLog() const
{
    const std::lock_guard<std::mutex> sl (impl->mutex);
    return impl->log;
}

void Vt9rEmulator::setLogLimit (int maxLines)
{
    const std::lock_guard<std::mutex> sl (impl->mutex);
    // A negative limit counts as 0, and the log is trimmed at once rather than at the next line.
    impl->logLimit = std::max (0, maxLines);
    impl->trimLog();
}

//==============================================================================
EmulatedMidiSystem::EmulatedMidiSystem (Vt9rEmulator::Observer observer, const juce::String& deviceName)
    : emulator (std::make_unique<Vt9rEmulator> (ports, deviceName, deviceName))
{
    emulator->setObserver (std::move (observer));
}

// The emulator goes first: it unplugs its devices from the ports.
EmulatedMidiSystem::~EmulatedMidiSystem()
{
    // The explicit reset keeps this order whatever order the members are declared in.
    emulator.reset();
}

std::unique_ptr<midi::MidiInputPort> EmulatedMidiSystem::openInput (const juce::String& identifier,
                                                                    juce::MidiInputCallback& callback)
{
    return ports.openInput (identifier, callback);
}

std::unique_ptr<midi::MidiOutputPort> EmulatedMidiSystem::openOutput (const juce::String& identifier)
{
    return ports.openOutput (identifier);
}

} // namespace tunewright::emulator
