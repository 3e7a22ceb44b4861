// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/InProcessMidiSystem.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tunewright::midi
{
namespace
{

using namespace std::chrono_literals;

// How long the delivery thread waits for input before it looks at its exit
// flag again: the framework's poll() timeout.
constexpr auto pollInterval = 100ms;

struct RawPortState;

struct Device
{
    Device (const juce::String& n, const juce::String& id, bool input)
        : name (n), identifier (id), isInput (input) {}

    const juce::String name, identifier;
    const bool isInput;

    // Guarded by Core::mutex.
    bool openFails = false;
    bool removed = false;
    int opens = 0;
    int closes = 0;
    int openPorts = 0;
    std::vector<std::shared_ptr<RawPortState>> rawPorts;
    std::vector<juce::MidiMessage> received;

    std::atomic<int> delivered { 0 };

    // Held for a whole send, so one message at a time reaches the receiver.
    std::mutex sendMutex;
    InProcessMidiSystem::Receiver receiver; // guarded by sendMutex
};

// One input port of the model, like one port of the framework's ALSA client.
struct RawPortState
{
    RawPortState (juce::MidiInputCallback& cb, std::shared_ptr<Device> d)
        : callback (cb), device (std::move (d)) {}

    juce::MidiInputCallback& callback;
    const std::shared_ptr<Device> device;
    std::atomic<bool> enabled { false };        // the framework's callbackEnabled
    std::atomic<bool> closed { false };         // set with the callback lock held
    std::atomic<bool> programStarted { false }; // bookkeeping for what the program sees
    bool programPort = false;                   // behind one of openInput's ports

    // The Windows model's SysEx buffers, guarded by Core::threadMutex.
    struct Buffer
    {
        juce::MidiMessage message;
        int bytesRecorded = 0;
        bool done = false; // filled, or handed back by a reset
    };
    std::vector<Buffer> buffers;
    std::deque<int> driverHolds; // buffers the driver may fill, oldest first
};

// Recursive like the framework's CriticalSection: a callback may close its own input.
using CallbackLock = std::shared_ptr<std::recursive_mutex>;

} // namespace

struct InProcessMidiSystem::Core : std::enable_shared_from_this<Core>
{
    explicit Core (Platform p) : platform (p), handOff (p == Platform::windows) {}

    const Platform platform;
    std::atomic<bool> handOff;
    const CallbackLock callbackLock = std::make_shared<std::recursive_mutex>();
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Device>> devices; // creation order
    juce::StringArray events;
    int nextInputNumber = 1;
    int nextOutputNumber = 1;
    bool keepReceived = true;

    ~Core()
    {
        // The running thread holds the core, so it has ended or is this one.
        if (thread.joinable())
        {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }

    // Needs mutex held.
    std::shared_ptr<Device> find (const juce::String& identifier) const
    {
        for (auto& d : devices)
            if (d->identifier == identifier)
                return d;

        return nullptr;
    }

    std::shared_ptr<Device> findLocked (const juce::String& identifier) const
    {
        const std::lock_guard<std::mutex> sl (mutex);
        return find (identifier);
    }

    juce::Array<juce::MidiDeviceInfo> list (bool inputs) const
    {
        const std::lock_guard<std::mutex> sl (mutex);
        juce::Array<juce::MidiDeviceInfo> result;

        for (auto& d : devices)
            if (d->isInput == inputs && ! d->removed)
                result.add ({ d->name, d->identifier });

        return result;
    }

    // Returns the device when it may be opened; logs the attempt either way.
    std::shared_ptr<Device> beginOpen (const juce::String& identifier, bool input, bool logged)
    {
        const std::lock_guard<std::mutex> sl (mutex);
        auto d = find (identifier);

        if (d == nullptr || d->isInput != input || d->removed || d->openFails)
        {
            if (logged)
                events.add ("open failed " + identifier);
            return nullptr;
        }

        if (logged)
        {
            ++d->opens;
            ++d->openPorts;
            events.add ("open " + identifier);
        }
        return d;
    }

    void record (const char* what, const Device& d)
    {
        const std::lock_guard<std::mutex> sl (mutex);
        events.add (juce::String (what) + " " + d.identifier);
    }

    void recordClose (Device& d)
    {
        const std::lock_guard<std::mutex> sl (mutex);
        ++d.closes;
        --d.openPorts;
        events.add ("close " + d.identifier);
    }

    //==========================================================================
    // The delivery thread, modelled on the framework's MidiInputThread and the
    // start and stop rules of its Thread class.
    struct Queued
    {
        std::shared_ptr<RawPortState> port;
        juce::MidiMessage message;
        int buffer = -1; // Windows model: the SysEx buffer to read instead
    };

    mutable std::mutex threadMutex;
    std::condition_variable queueChanged;
    mutable std::condition_variable becameIdle;
    std::deque<Queued> queue;                 // guarded by threadMutex
    const RawPortState* deliveringTo = nullptr; // guarded by threadMutex
    int activeCallbacks = 0;                  // guarded by threadMutex
    bool threadAlive = false;                 // the framework's threadHandle != nullptr
    bool shouldExit = false;
    int threadStarts = 0;
    std::thread thread;

    // Any thread: the framework's registerCallback(), from an input's start().
    void registerCallback (RawPortState& port)
    {
        std::thread ended;
        {
            const std::lock_guard<std::mutex> tl (threadMutex);

            if (platform == Platform::windows)
            {
                // start(): every buffer prepared and given to the driver.
                port.buffers.assign ((size_t) windowsBufferCount, {});
                port.driverHolds.clear();
                for (int i = 0; i < windowsBufferCount; ++i)
                    port.driverHolds.push_back (i);
            }

            if (++activeCallbacks != 1 || threadAlive)
                return; // startThread() does nothing while the old thread exists

            ended = std::move (thread);
            shouldExit = false;
            threadAlive = true;
            ++threadStarts;
            thread = std::thread ([self = shared_from_this()] { self->run(); });
        }

        if (ended.joinable())
            ended.join(); // it has left run() already
    }

    // Any thread: the framework's unregisterCallback(), from an input's stop.
    // Like signalThreadShouldExit(), it does not wake the thread.
    void unregisterCallback()
    {
        const std::lock_guard<std::mutex> tl (threadMutex);

        if (--activeCallbacks == 0 && threadAlive && platform != Platform::windows)
            shouldExit = true;
    }

    // Needs threadMutex held. The Windows model: a SysEx message fills the
    // oldest buffer the driver holds; false when it holds none.
    bool fillBuffer (const std::shared_ptr<RawPortState>& port, const juce::MidiMessage& message)
    {
        if (port->driverHolds.empty())
            return false;

        const int index = port->driverHolds.front();
        port->driverHolds.pop_front();
        auto& buffer = port->buffers[(size_t) index];
        buffer.message = message; // copied: JUCE 7.0.5's move assignment would leak the old data
        buffer.bytesRecorded = message.getRawDataSize();
        buffer.done = true;
        queue.push_back ({ port, {}, index });
        return true;
    }

    // Needs threadMutex held. JUCE 7.0.5's writeFinishedBlocks(): every buffer
    // marked done goes back to the driver, emptied, whether or not its
    // callback has run.
    static void writeFinishedBlocks (RawPortState& port)
    {
        for (int i = 0; i < (int) port.buffers.size(); ++i)
        {
            auto& buffer = port.buffers[(size_t) i];

            if (buffer.done)
            {
                buffer.done = false;
                buffer.bytesRecorded = 0;
                port.driverHolds.push_back (i);
            }
        }
    }

    // When the system goes with no input registered, its thread need not linger.
    void endThreadIfUnused()
    {
        std::thread ended;
        {
            const std::lock_guard<std::mutex> tl (threadMutex);

            if (activeCallbacks != 0 || thread.get_id() == std::this_thread::get_id())
                return;

            shouldExit = true;
            ended = std::move (thread);
        }
        queueChanged.notify_all();

        if (ended.joinable())
            ended.join();
    }

    // The delivery thread.
    void run()
    {
        std::unique_lock<std::mutex> tl (threadMutex);

        while (! shouldExit)
        {
            queueChanged.wait_for (tl, pollInterval, [this] { return shouldExit || ! queue.empty(); });

            if (shouldExit)
                break;

            while (! queue.empty())
            {
                {
                    // Destroyed, never assigned over: JUCE 7.0.5's MidiMessage move
                    // assignment drops the old message's heap data without freeing it.
                    const Queued item (std::move (queue.front()));
                    queue.pop_front();
                    deliveringTo = item.port.get();

                    // The Windows model reads the buffer when its callback comes;
                    // one handed back empty meanwhile carries nothing.
                    const bool fromBuffer = item.buffer >= 0;
                    const bool empty = fromBuffer && item.port->buffers[(size_t) item.buffer].bytesRecorded == 0;
                    const juce::MidiMessage message (fromBuffer && ! empty
                                                         ? item.port->buffers[(size_t) item.buffer].message
                                                         : item.message);
                    tl.unlock();

                    if (! empty)
                    {
                        const std::lock_guard<std::recursive_mutex> cl (*callbackLock);

                        if (! item.port->closed && item.port->enabled)
                            item.port->callback.handleIncomingMidiMessage (nullptr, message);
                    }

                    tl.lock();

                    if (platform == Platform::windows && ! empty)
                        writeFinishedBlocks (*item.port);
                }

                deliveringTo = nullptr;
                becameIdle.notify_all();
            }
        }

        threadAlive = false;
        becameIdle.notify_all();
    }

    // Needs threadMutex held. Whether a message for the device is still to be delivered.
    bool hasWorkFor (const Device& d) const
    {
        if (deliveringTo != nullptr && deliveringTo->device.get() == &d)
            return true;

        return std::any_of (queue.begin(), queue.end(), [&] (const Queued& q) {
            return q.port->device.get() == &d && q.port->enabled && ! q.port->closed;
        });
    }
};

namespace
{

// The model's input: what the framework's MidiInput is on Linux.
class RawInProcessInput final : public RawInput
{
public:
    RawInProcessInput (std::shared_ptr<InProcessMidiSystem::Core> c, std::shared_ptr<RawPortState> s)
        : core (std::move (c)), state (std::move (s)) {}

    ~RawInProcessInput() override
    {
        if (state->enabled.exchange (false))
            core->unregisterCallback();

        // Deleting the port takes the system's callback lock, as the framework's does.
        const std::lock_guard<std::recursive_mutex> cl (*core->callbackLock);
        state->closed = true;

        const std::lock_guard<std::mutex> sl (core->mutex);
        auto& ports = state->device->rawPorts;
        ports.erase (std::remove (ports.begin(), ports.end(), state), ports.end());

        if (state->programPort)
            core->events.add ("release " + state->device->identifier);
    }

    void start() override
    {
        if (! state->enabled.exchange (true))
            core->registerCallback (*state);
    }

private:
    std::shared_ptr<InProcessMidiSystem::Core> core;
    std::shared_ptr<RawPortState> state;
};

// Needs the callback lock held. Null when the device cannot be opened.
std::unique_ptr<RawInProcessInput> openRaw (const std::shared_ptr<InProcessMidiSystem::Core>& core,
                                            const std::shared_ptr<Device>& device,
                                            juce::MidiInputCallback& callback,
                                            std::shared_ptr<RawPortState>* stateOut = nullptr)
{
    auto state = std::make_shared<RawPortState> (callback, device);

    {
        const std::lock_guard<std::mutex> sl (core->mutex);
        device->rawPorts.push_back (state);
    }

    if (stateOut != nullptr)
        *stateOut = state;

    return std::make_unique<RawInProcessInput> (core, std::move (state));
}

// The program's input: the model's input behind the same gate and keeper as
// the framework's ports, with what tests look at recorded on the way.
class InProcessInputPort final : public MidiInputPort,
                                 private juce::MidiInputCallback
{
public:
    InProcessInputPort (std::shared_ptr<InProcessMidiSystem::Core> c, std::shared_ptr<Device> d,
                        std::shared_ptr<RetiredInputs> retired, juce::MidiInputCallback& programCallback)
        : core (std::move (c)), device (std::move (d)), program (programCallback)
    {
        auto gate = std::make_shared<DeliveryGate> (static_cast<juce::MidiInputCallback&> (*this),
                                                    core->handOff ? Delivery::ownThread : Delivery::inCallback);
        auto raw = openRaw (core, device, *gate, &rawState);
        rawState->programPort = true;
        gated = std::make_unique<GatedInputPort> (std::move (retired), std::move (gate), std::move (raw));
    }

    ~InProcessInputPort() override
    {
        rawState->programStarted = false;
        gated.reset();
        core->recordClose (*device);
    }

    void start() override
    {
        core->record ("start", *device);
        rawState->programStarted = true;
        gated->start();
    }

    void stop() override
    {
        core->record ("stop", *device);
        rawState->programStarted = false;
        gated->stop();
    }

private:
    // The delivery thread, inside the gate.
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        ++device->delivered;
        program.handleIncomingMidiMessage (source, message);
    }

    std::shared_ptr<InProcessMidiSystem::Core> core;
    std::shared_ptr<Device> device;
    juce::MidiInputCallback& program;
    std::shared_ptr<RawPortState> rawState;
    std::unique_ptr<GatedInputPort> gated;
};

class InProcessOutputPort final : public MidiOutputPort
{
public:
    InProcessOutputPort (std::shared_ptr<InProcessMidiSystem::Core> c, std::shared_ptr<Device> d)
        : core (std::move (c)), device (std::move (d)) {}

    ~InProcessOutputPort() override
    {
        // Closing an output waits for a delivery in progress on any input, as the framework's does.
        const std::lock_guard<std::recursive_mutex> cl (*core->callbackLock);
        core->recordClose (*device);
    }

    // The caller's thread; returns after the receiver has run.
    void sendMessageNow (const juce::MidiMessage& message) override
    {
        const std::lock_guard<std::mutex> sendLock (device->sendMutex);

        {
            const std::lock_guard<std::mutex> sl (core->mutex);

            if (device->removed)
                return;

            if (core->keepReceived)
                device->received.push_back (message);
        }

        if (device->receiver)
            device->receiver (message);
    }

private:
    std::shared_ptr<InProcessMidiSystem::Core> core;
    std::shared_ptr<Device> device;
};

} // namespace

InProcessMidiSystem::InProcessMidiSystem (Platform platform) : core (std::make_shared<Core> (platform)) {}
InProcessMidiSystem::~InProcessMidiSystem()
{
    retired->releaseAll();
    core->endThreadIfUnused();
}

juce::String InProcessMidiSystem::addInputDevice (const juce::String& name)
{
    const std::lock_guard<std::mutex> sl (core->mutex);
    auto id = "virtual-in-" + juce::String (core->nextInputNumber++);
    core->devices.push_back (std::make_shared<Device> (name, id, true));
    return id;
}

juce::String InProcessMidiSystem::addOutputDevice (const juce::String& name, Receiver receiver)
{
    const std::lock_guard<std::mutex> sl (core->mutex);
    auto id = "virtual-out-" + juce::String (core->nextOutputNumber++);
    auto device = std::make_shared<Device> (name, id, false);
    device->receiver = std::move (receiver);
    core->devices.push_back (std::move (device));
    return id;
}

void InProcessMidiSystem::setInputHandOff (bool handOff)
{
    core->handOff = handOff;
}

void InProcessMidiSystem::setReceiver (const juce::String& outputIdentifier, Receiver receiver)
{
    if (auto d = core->findLocked (outputIdentifier))
    {
        const std::lock_guard<std::mutex> sendLock (d->sendMutex);
        d->receiver = std::move (receiver);
    }
}

void InProcessMidiSystem::removeDevice (const juce::String& identifier)
{
    auto d = core->findLocked (identifier);

    if (d == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> sl (core->mutex);
        d->removed = true;
    }

    const std::lock_guard<std::mutex> sendLock (d->sendMutex);
    d->receiver = nullptr;
}

void InProcessMidiSystem::setOpenFails (const juce::String& identifier, bool fails)
{
    const std::lock_guard<std::mutex> sl (core->mutex);

    if (auto d = core->find (identifier))
        d->openFails = fails;
}

int InProcessMidiSystem::sendToProgram (const juce::String& inputIdentifier, const juce::MidiMessage& message)
{
    std::vector<std::shared_ptr<RawPortState>> ports;

    {
        const std::lock_guard<std::mutex> sl (core->mutex);
        auto d = core->find (inputIdentifier);

        if (d == nullptr || ! d->isInput || d->removed)
            return 0;

        ports = d->rawPorts;
    }

    // Stamped on arrival, as the framework does.
    const juce::MidiMessage stamped (message, juce::Time::getMillisecondCounter() * 0.001);
    int taken = 0;

    {
        const std::lock_guard<std::mutex> tl (core->threadMutex);

        for (auto& port : ports)
        {
            // An input that is not started drops what arrives for it.
            if (! port->enabled || (int) core->queue.size() >= queueCapacity)
                continue;

            if (core->platform == Platform::windows && stamped.isSysEx())
            {
                if (! core->fillBuffer (port, stamped))
                    continue;
            }
            else
            {
                core->queue.push_back ({ port, stamped });
            }

            if (port->programStarted)
                ++taken;
        }
    }
    core->queueChanged.notify_all();

    return taken;
}

bool InProcessMidiSystem::waitUntilDelivered (const juce::String& inputIdentifier, int timeoutMs) const
{
    auto d = core->findLocked (inputIdentifier);

    if (d == nullptr)
        return true;

    std::unique_lock<std::mutex> tl (core->threadMutex);
    return core->becameIdle.wait_for (tl, std::chrono::milliseconds (timeoutMs),
                                      [&] { return ! core->hasWorkFor (*d); });
}

void InProcessMidiSystem::keepReceivedMessages (bool shouldKeep)
{
    const std::lock_guard<std::mutex> sl (core->mutex);
    core->keepReceived = shouldKeep;

    if (! shouldKeep)
        for (auto& d : core->devices)
            d->received.clear();
}

std::vector<juce::MidiMessage> InProcessMidiSystem::getReceivedMessages (const juce::String& outputIdentifier) const
{
    const std::lock_guard<std::mutex> sl (core->mutex);
    auto d = core->find (outputIdentifier);
    return d != nullptr ? d->received : std::vector<juce::MidiMessage>();
}

void InProcessMidiSystem::clearReceivedMessages (const juce::String& outputIdentifier)
{
    const std::lock_guard<std::mutex> sl (core->mutex);

    if (auto d = core->find (outputIdentifier))
        d->received.clear();
}

int InProcessMidiSystem::getOpenCount (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> sl (core->mutex);
    auto d = core->find (identifier);
    return d != nullptr ? d->opens : 0;
}

int InProcessMidiSystem::getCloseCount (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> sl (core->mutex);
    auto d = core->find (identifier);
    return d != nullptr ? d->closes : 0;
}

bool InProcessMidiSystem::isOpen (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> sl (core->mutex);
    auto d = core->find (identifier);
    return d != nullptr && d->openPorts > 0;
}

bool InProcessMidiSystem::isStarted (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> sl (core->mutex);
    auto d = core->find (identifier);

    return d != nullptr
        && std::any_of (d->rawPorts.begin(), d->rawPorts.end(), [] (auto& p) { return p->programStarted.load(); });
}

int InProcessMidiSystem::getDeliveredCount (const juce::String& inputIdentifier) const
{
    auto d = core->findLocked (inputIdentifier);
    return d != nullptr ? d->delivered.load() : 0;
}

juce::StringArray InProcessMidiSystem::getPortEvents() const
{
    const std::lock_guard<std::mutex> sl (core->mutex);
    return core->events;
}

int InProcessMidiSystem::getDeliveryThreadStarts() const
{
    const std::lock_guard<std::mutex> tl (core->threadMutex);
    return core->threadStarts;
}

std::unique_ptr<MidiInputPort> InProcessMidiSystem::openInput (const juce::String& identifier,
                                                               juce::MidiInputCallback& callback)
{
    // Opening takes the system's callback lock, as the framework's does.
    const std::lock_guard<std::recursive_mutex> cl (*core->callbackLock);
    auto d = core->beginOpen (identifier, true, true);

    if (d == nullptr)
        return nullptr;

    return std::make_unique<InProcessInputPort> (core, std::move (d), retired, callback);
}

std::unique_ptr<RawInput> InProcessMidiSystem::openRawInput (const juce::String& identifier,
                                                             juce::MidiInputCallback& callback)
{
    const std::lock_guard<std::recursive_mutex> cl (*core->callbackLock);
    auto d = core->beginOpen (identifier, true, false);

    if (d == nullptr)
        return nullptr;

    return openRaw (core, d, callback);
}

std::unique_ptr<MidiOutputPort> InProcessMidiSystem::openOutput (const juce::String& identifier)
{
    const std::lock_guard<std::recursive_mutex> cl (*core->callbackLock);
    auto d = core->beginOpen (identifier, false, true);

    if (d == nullptr)
        return nullptr;

    return std::make_unique<InProcessOutputPort> (core, std::move (d));
}

juce::Array<juce::MidiDeviceInfo> InProcessMidiSystem::getInputDevices()
{
    return core->list (true);
}

juce::Array<juce::MidiDeviceInfo> InProcessMidiSystem::getOutputDevices()
{
    return core->list (false);
}

} // namespace tunewright::midi
