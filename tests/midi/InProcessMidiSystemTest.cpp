// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/InProcessMidiSystem.h"
#include "tests/support/HangWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace tunewright::midi
{
namespace
{

using namespace std::chrono_literals;
using test::Background;
using test::finishWithin;
using test::hangLimit;

// How long a test lets a blocked call run before it checks that it is still blocked.
constexpr auto blockedForAWhile = 200ms;

juce::MidiMessage sysex (std::vector<juce::uint8> body)
{
    // createSysExMessage adds the F0 start byte and the F7 end byte around the body, so a body of
    // n bytes gives n + 2 raw bytes. For example, the 81-byte packet below becomes 83 bytes.
    return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
}

// Copies the raw bytes so that messages can be compared by content with EXPECT_EQ and stored after
// the message itself is gone.
std::vector<juce::uint8> bytesOf (const juce::MidiMessage& m)
{
    return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
}

// A one-shot signal between threads.
class Gate
{
public:
    // The flag is set under the mutex, so a waiter can't check it, find it false and then sleep
    // through the notify. Notifying after the lock is released keeps woken waiters from blocking
    // on it at once. The gate never closes again, so a second open() changes nothing.
    void open()
    {
        {
            const std::lock_guard<std::mutex> sl (mutex);
            isOpen = true;
        }
        changed.notify_all();
    }

    // The predicate form returns at once if the gate is already open and ignores spurious wakeups,
    // so open() may come before or after the wait. It returns false only when the limit passes
    // first.
    bool waitOpen (std::chrono::milliseconds limit = hangLimit)
    {
        std::unique_lock<std::mutex> sl (mutex);
        return changed.wait_for (sl, limit, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
};

// The program's side of an input: records what arrives, where and whether
// two deliveries ever overlapped. A test may hold a delivery inside the callback.
class RecordingCallback : public juce::MidiInputCallback
{
public:
    // Runs on the delivering thread before the message is recorded. A test that blocks here keeps
    // the message out of received(), and keeps the delivery running, until it lets go.
    std::function<void (const juce::MidiMessage&)> duringDelivery;

    // inside is raised first and lowered last. A second delivery that starts before the first has
    // left therefore sees a count above 1 and sets overlapped.
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        if (++inside > 1)
            overlapped = true;

        if (duringDelivery)
            duringDelivery (message);

        {
            const std::lock_guard<std::mutex> sl (mutex);
            messages.push_back (bytesOf (message));
            threads.insert (std::this_thread::get_id());
        }
        arrived.notify_all();
        --inside; // last: once it reads 0, no delivery touches this object
    }

    // For a delivery on a thread nobody can join (one that closed its own input).
    bool waitUntilNoDeliveryRuns (std::chrono::milliseconds limit = hangLimit)
    {
        // Polls every millisecond because nothing signals when inside falls. The deadline uses
        // steady_clock, so clock changes can't stretch or cut the wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (inside != 0)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (1ms);
        }
        return true;
    }

    // Uses >= so that messages past the requested count don't fail the wait. Returns false only if
    // fewer than count have arrived when the limit passes.
    bool waitForCount (size_t count, std::chrono::milliseconds limit = hangLimit)
    {
        std::unique_lock<std::mutex> sl (mutex);
        return arrived.wait_for (sl, limit, [&] { return messages.size() >= count; });
    }

    // Returns a copy taken under the lock, so a caller can inspect it while further deliveries
    // keep appending.
    std::vector<std::vector<juce::uint8>> received()
    {
        const std::lock_guard<std::mutex> sl (mutex);
        return messages;
    }

    // The set holds each distinct thread that ran a delivery. Its size is therefore the number of
    // delivering threads, not the number of messages.
    std::set<std::thread::id> deliveryThreads()
    {
        const std::lock_guard<std::mutex> sl (mutex);
        return threads;
    }

    // Public and atomic so that tests can read it without the lock. It is only ever set, never
    // cleared.
    std::atomic<bool> overlapped { false };

private:
    // Atomic because waitUntilNoDeliveryRuns reads it without taking the mutex.
    std::atomic<int> inside { 0 };
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<juce::uint8>> messages;
    std::set<std::thread::id> threads;
};

// Builds a StringArray from a braced list so expected names and port events can be compared with
// EXPECT_EQ.
juce::StringArray lines (std::initializer_list<juce::String> items)
{
    juce::StringArray result;

    for (auto& item : items)
        result.add (item);

    return result;
}

// Keeps only the names, in the order the system lists the devices.
juce::StringArray namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::StringArray names;

    for (auto& d : devices)
        names.add (d.name);

    return names;
}

//==============================================================================
TEST (InProcessMidiDevices, ListEachKindInCreationOrderWithUniqueIdentifiers)
{
    // Two inputs share the name "Keys", and an input and an output share another name. Unique
    // identifiers therefore can't come from the name or the kind alone.
    InProcessMidiSystem system;
    const auto keys = system.addInputDevice ("Keys");
    const auto synth = system.addOutputDevice ("Synth");
    const auto emuIn = system.addInputDevice ("VT9R Emulator");
    const auto emuOut = system.addOutputDevice ("VT9R Emulator");
    const auto keys2 = system.addInputDevice ("Keys");

    EXPECT_EQ (namesOf (system.getInputDevices()), lines ({ "Keys", "VT9R Emulator", "Keys" }));
    EXPECT_EQ (namesOf (system.getOutputDevices()), lines ({ "Synth", "VT9R Emulator" }));

    const auto inputs = system.getInputDevices();
    EXPECT_EQ (inputs[0].identifier, keys);
    EXPECT_EQ (inputs[1].identifier, emuIn);
    EXPECT_EQ (inputs[2].identifier, keys2);
    EXPECT_EQ (system.getOutputDevices()[1].identifier, emuOut);

    // The set drops duplicates, so a size of 5 means all five identifiers differ. The second check
    // shows that no identifier is empty.
    const std::set<juce::String> ids { keys, synth, emuIn, emuOut, keys2 };
    EXPECT_EQ (ids.size(), 5u) << "identifiers must differ even for equal names and across kinds";
    EXPECT_EQ (ids.count (juce::String()), 0u);
}

TEST (InProcessMidiDevices, RemovedDeviceLeavesItsListKeepingTheOthersInOrder)
{
    InProcessMidiSystem system;
    system.addOutputDevice ("A");
    const auto b = system.addOutputDevice ("B");
    system.addOutputDevice ("C");

    // Removing the middle output checks that the others keep their order. The input list stays
    // empty, so removing an output touches no inputs.
    system.removeDevice (b);

    EXPECT_EQ (namesOf (system.getOutputDevices()), lines ({ "A", "C" }));
    EXPECT_TRUE (system.getInputDevices().isEmpty());
}

// name becomes the test-name suffix. openAsInput chooses between openInput and openOutput.
struct OpenFailureCase
{
    const char* name;
    bool openAsInput;
    // Prepares the system and returns the identifier to open.
    std::function<juce::String (InProcessMidiSystem&)> prepare;
};

class InProcessMidiOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

// Every case must give null, no counted open, no open state, and exactly one "open failed" event.
// A failed attempt is logged but never counted as an open.
TEST_P (InProcessMidiOpenFailure, ReturnsNullAndRecordsTheAttempt)
{
    InProcessMidiSystem system;
    const auto id = GetParam().prepare (system);
    RecordingCallback callback;

    // The callback is only passed when the case opens an input. It is never started.
    const bool opened = GetParam().openAsInput ? system.openInput (id, callback) != nullptr
                                               : system.openOutput (id) != nullptr;

    EXPECT_FALSE (opened);
    EXPECT_EQ (system.getOpenCount (id), 0);
    EXPECT_FALSE (system.isOpen (id));
    EXPECT_EQ (system.getPortEvents(), lines ({ "open failed " + id }));
}

// The cases cover unknown identifiers, an empty identifier while a device exists, opening a device
// as the wrong kind, forced failure, and a device removed before the open.
INSTANTIATE_TEST_SUITE_P (
    Cases, InProcessMidiOpenFailure,
    ::testing::Values (
        OpenFailureCase { "UnknownInput", true, [] (auto&) { return juce::String ("virtual-in-99"); } },
        OpenFailureCase { "UnknownOutput", false, [] (auto&) { return juce::String ("virtual-out-99"); } },
        OpenFailureCase { "EmptyIdentifier", true, [] (auto& s) { s.addInputDevice ("A"); return juce::String(); } },
        OpenFailureCase { "OutputOpenedAsInput", true, [] (auto& s) { return s.addOutputDevice ("A"); } },
        OpenFailureCase { "InputOpenedAsOutput", false, [] (auto& s) { return s.addInputDevice ("A"); } },
        OpenFailureCase { "InputMadeToFail", true,
                          [] (auto& s) { auto id = s.addInputDevice ("A"); s.setOpenFails (id, true); return id; } },
        OpenFailureCase { "OutputMadeToFail", false,
                          [] (auto& s) { auto id = s.addOutputDevice ("A"); s.setOpenFails (id, true); return id; } },
        OpenFailureCase { "RemovedInput", true,
                          [] (auto& s) { auto id = s.addInputDevice ("A"); s.removeDevice (id); return id; } },
        OpenFailureCase { "RemovedOutput", false,
                          [] (auto& s) { auto id = s.addOutputDevice ("A"); s.removeDevice (id); return id; } }),
    [] (const auto& p) { return std::string (p.param.name); });

// Forced failure is per device: B opens while A fails. After the failure is lifted, A opens and
// its open count is 1, so the earlier failed attempt was not counted.
TEST (InProcessMidiOpen, FailureAffectsOnlyItsDeviceAndCanBeLifted)
{
    InProcessMidiSystem system;
    const auto a = system.addOutputDevice ("A");
    const auto b = system.addOutputDevice ("B");
    system.setOpenFails (a, true);

    EXPECT_EQ (system.openOutput (a), nullptr);
    EXPECT_NE (system.openOutput (b), nullptr);

    system.setOpenFails (a, false);
    EXPECT_NE (system.openOutput (a), nullptr);
    EXPECT_EQ (system.getOpenCount (a), 1);
}

TEST (InProcessMidiOpen, RecordsOpensAndClosesInOrderWithCounts)
{
    InProcessMidiSystem system;
    const auto in = system.addInputDevice ("In");
    const auto outA = system.addOutputDevice ("A");
    const auto outB = system.addOutputDevice ("B");
    RecordingCallback callback;

    // The input is opened but not started. The check below expects it to report open and not
    // started.
    auto input = system.openInput (in, callback);
    auto output = system.openOutput (outA);
    EXPECT_TRUE (system.isOpen (in));
    EXPECT_FALSE (system.isStarted (in)) << "an input delivers nothing until started";

    input->start();
    EXPECT_TRUE (system.isStarted (in));
    input->stop();
    EXPECT_FALSE (system.isStarted (in));
    EXPECT_TRUE (system.isOpen (in));

    // Each reset closes its port at that moment, so the expected event list follows the order of
    // destruction. outA ends with two opens and one close, and is still open because output holds
    // it at the checks.
    output.reset();
    output = system.openOutput (outB);
    output.reset();
    output = system.openOutput (outA);
    // The input was stopped earlier, so closing it logs only "close", with no second "stop".
    input.reset();

    EXPECT_EQ (system.getPortEvents(),
               lines ({ "open " + in, "open " + outA, "start " + in, "stop " + in, "close " + outA,
                        "open " + outB, "close " + outB, "open " + outA, "close " + in }));
    EXPECT_EQ (system.getOpenCount (outA), 2);
    EXPECT_EQ (system.getCloseCount (outA), 1);
    EXPECT_TRUE (system.isOpen (outA));
    EXPECT_FALSE (system.isOpen (outB));
    EXPECT_FALSE (system.isOpen (in));
    EXPECT_EQ (system.getCloseCount (in), 1);
}

//==============================================================================
TEST (InProcessMidiDelivery, DeliversEveryMessageWholeInOrderOneAtATimeOffTheSendersThread)
{
    InProcessMidiSystem system;
    const auto in = system.addInputDevice ("In");
    RecordingCallback callback;
    // Yielding inside the delivery widens the window in which a second delivery could overlap, if
    // the system allowed one.
    callback.duringDelivery = [] (const juce::MidiMessage&) { std::this_thread::yield(); };
    auto input = system.openInput (in, callback);
    input->start();

    std::vector<juce::MidiMessage> sent;
    // The sizes cover a short SysEx, an 81-byte one and a 16384-byte one. The 300 small messages
    // carry their index split into 7-bit bytes, so each is distinct. For example, i = 299 gives
    // the bytes 43 and 2.
    std::vector<juce::uint8> packet (81, 0x11), big (16384, 0x22);
    sent.push_back (sysex ({ 0x42, 0x23, 0x73, 0x01 }));
    sent.push_back (sysex (packet));
    sent.push_back (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    sent.push_back (sysex (big));

    for (int i = 0; i < 300; ++i)
        sent.push_back (sysex ({ 0x42, 0x23, 0x73, 0x05, (juce::uint8) (i & 0x7f), (juce::uint8) (i >> 7) }));

    // finishWithin fails the test if sending hangs. Each send must report 1, meaning the started
    // input took the message.
    finishWithin ("sending", [&] {
        for (auto& m : sent)
            EXPECT_EQ (system.sendToProgram (in, m), 1);
    });
    // waitForCount shows that the callback recorded everything. waitUntilDelivered then asks the
    // system itself whether this input's deliveries are done, before the counts are compared.
    ASSERT_TRUE (callback.waitForCount (sent.size()));
    ASSERT_TRUE (system.waitUntilDelivered (in, 20000));

    const auto got = callback.received();
    ASSERT_EQ (got.size(), sent.size());

    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ (got[i], bytesOf (sent[i])) << "message " << i;

    // Index 3 is the 16384-byte body. 16384 + 2 = 16386.
    EXPECT_EQ (got[3].size(), 16386u) << "a long SysEx arrives whole, with F0 and F7";
    EXPECT_FALSE (callback.overlapped);
    // Exactly one delivering thread ran every callback, and it was not the test thread, so
    // sendToProgram never delivers on the sender's own thread.
    EXPECT_EQ (callback.deliveryThreads().size(), 1u);
    EXPECT_EQ (callback.deliveryThreads().count (std::this_thread::get_id()), 0u);
    EXPECT_EQ (system.getDeliveredCount (in), (int) sent.size());
}

// Like the framework's Linux client: one thread delivers for every input, and
// one callback lock serves every port, so a delivery in progress holds up the
// other inputs' deliveries and the opening and closing of any port.
TEST (InProcessMidiDelivery, AllInputsShareOneThreadAndOneCallbackLock)
{
    InProcessMidiSystem system;
    const auto inA = system.addInputDevice ("A");
    const auto inB = system.addInputDevice ("B");
    const auto out = system.addOutputDevice ("Out");
    RecordingCallback callbackA, callbackB;
    Gate releaseA, aDelivering;
    // A's callback announces that it is running, then blocks. This keeps the one delivering
    // thread, and the shared callback lock, busy until releaseA opens.
    callbackA.duringDelivery = [&] (const juce::MidiMessage&) {
        aDelivering.open();
        releaseA.waitOpen();
    };

    auto portA = system.openInput (inA, callbackA);
    auto portB = system.openInput (inB, callbackB);
    portA->start();
    portB->start();

    system.sendToProgram (inA, sysex ({ 1 }));
    // B's message is sent only once A's delivery is running, so it must queue behind that
    // delivery.
    ASSERT_TRUE (aDelivering.waitOpen());
    system.sendToProgram (inB, sysex ({ 2 }));

    std::atomic<bool> outputOpened { false };
    // The open runs on its own thread because the test expects it to block while A's delivery
    // holds the callback lock.
    std::thread opener ([&] {
        auto output = system.openOutput (out);
        outputOpened = output != nullptr;
    });

    // B's wait uses up 200ms. The opener has had at least that long and must still not have
    // opened.
    EXPECT_FALSE (callbackB.waitForCount (1, 200ms)) << "B waits behind A's delivery";
    EXPECT_FALSE (outputOpened) << "opening a port waits for the delivery";

    // Releasing A must free both waiters. The opener is joined before outputOpened is read, so the
    // flag is final.
    releaseA.open();
    EXPECT_TRUE (callbackB.waitForCount (1));
    opener.join();
    EXPECT_TRUE (outputOpened);
    ASSERT_TRUE (callbackA.waitForCount (1));
    // Both callbacks recorded the same thread set, and only one delivery thread was ever started.
    EXPECT_EQ (callbackA.deliveryThreads(), callbackB.deliveryThreads());
    EXPECT_EQ (system.getDeliveryThreadStarts(), 1);
}

TEST (InProcessMidiDelivery, NothingArrivesUnlessTheInputIsStarted)
{
    InProcessMidiSystem system;
    const auto in = system.addInputDevice ("In");
    RecordingCallback callback;

    // The return is 1 when the started input took the message and 0 otherwise. Here it is 0
    // because no port is open, and on the next send because the port is not started.
    EXPECT_EQ (system.sendToProgram (in, sysex ({ 1 })), 0) << "no port open";

    auto input = system.openInput (in, callback);
    EXPECT_EQ (system.sendToProgram (in, sysex ({ 2 })), 0) << "open but not started";

    input->start();
    EXPECT_EQ (system.sendToProgram (in, sysex ({ 3 })), 1);
    ASSERT_TRUE (callback.waitForCount (1));

    input->stop();
    EXPECT_EQ (system.sendToProgram (in, sysex ({ 4 })), 0) << "stopped";
    // Waiting until delivered proves that message 4 is not pending. It cannot surface when the
    // input starts again below.
    ASSERT_TRUE (system.waitUntilDelivered (in, 20000)) << "dropped, unless the input starts again first";

    input->start();
    EXPECT_EQ (system.sendToProgram (in, sysex ({ 5 })), 1);
    ASSERT_TRUE (callback.waitForCount (2));
    ASSERT_TRUE (system.waitUntilDelivered (in, 20000));

    const auto got = callback.received();
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0], bytesOf (sysex ({ 3 })));
    // Only the messages sent while the input was started, 3 and 5, arrive, in that order.
    EXPECT_EQ (got[1], bytesOf (sysex ({ 5 })));
}

//==============================================================================
// Stopping and closing wait for a delivery in progress, as the framework's do,
// also where the program's ports deliver on a thread of their own (Windows).
enum class Ending { stop, close };
using Platform = InProcessMidiSystem::Platform;

// The parameter tuple pairs how the input ends with the platform model. The helpers unpack it.
class InProcessMidiEnding : public ::testing::TestWithParam<std::tuple<Ending, Platform>>
{
protected:
    Ending ending() const { return std::get<0> (GetParam()); }
    Platform platform() const { return std::get<1> (GetParam()); }
};

TEST_P (InProcessMidiEnding, WaitsForTheDeliveryInProgressAndDropsWhatIsQueued)
{
    // The platform passed to the constructor selects which delivery model the system follows.
    InProcessMidiSystem system (platform());
    const auto in = system.addInputDevice ("In");
    RecordingCallback callback;
    Gate entered, release;
    callback.duringDelivery = [&] (const juce::MidiMessage&) {
        entered.open();
        release.waitOpen();
    };

    auto input = system.openInput (in, callback);
    input->start();

    // Five messages are sent. The first enters the callback and blocks there, and the other four
    // stay queued behind it.
    for (juce::uint8 i = 0; i < 5; ++i)
        system.sendToProgram (in, sysex ({ i }));

    ASSERT_TRUE (entered.waitOpen());

    // The stop or close runs on another thread because it is expected to block. finishesWithin
    // returning false means it was still blocked after 200ms.
    Background end ([&] {
        if (ending() == Ending::stop)
            input->stop();
        else
            input.reset();
    });

    EXPECT_FALSE (end.finishesWithin (blockedForAWhile)) << "returned while a delivery was running";

    release.open();
    end.join ("ending the input");

    ASSERT_TRUE (system.waitUntilDelivered (in, 20000));
    // Any message that was wrongly kept in a queue gets time to arrive before the count is
    // checked.
    std::this_thread::sleep_for (blockedForAWhile); // time for a wrong delivery from a hand-off queue
    EXPECT_EQ (callback.received().size(), 1u) << "messages queued behind the running delivery are dropped";
    // Stopping leaves the port open. Closing does not.
    EXPECT_EQ (system.isOpen (in), ending() == Ending::stop);
}

TEST_P (InProcessMidiEnding, FromInsideTheCallbackDoesNotDeadlock)
{
    InProcessMidiSystem system (platform());
    const auto in = system.addInputDevice ("In");
    RecordingCallback callback;
    // The callback captures input by reference so it can end its own port. input is declared after
    // callback, so it is destroyed first.
    std::unique_ptr<MidiInputPort> input;
    Gate ended;

    // The callback ends its own input on the delivering thread. A stop or close that waited for
    // the running delivery here would wait for itself, and ended would never open.
    callback.duringDelivery = [&] (const juce::MidiMessage&) {
        if (ending() == Ending::stop)
            input->stop();
        else
            input.reset();

        ended.open();
    };

    input = system.openInput (in, callback);
    input->start();
    system.sendToProgram (in, sysex ({ 1 }));
    // The second message must never be delivered once the first delivery has ended the input, as
    // the delivered count of 1 checks.
    system.sendToProgram (in, sysex ({ 2 }));

    ASSERT_TRUE (ended.waitOpen()) << "the callback did not come back from ending its own input";
    ASSERT_TRUE (callback.waitForCount (1));
    // The delivering thread can't be joined from the test, so the test polls until no delivery is
    // inside the callback.
    ASSERT_TRUE (callback.waitUntilNoDeliveryRuns());
    ASSERT_TRUE (system.waitUntilDelivered (in, 20000));
    std::this_thread::sleep_for (blockedForAWhile);
    EXPECT_EQ (system.getDeliveredCount (in), 1);
    EXPECT_EQ (system.isOpen (in), ending() == Ending::stop);
}

// The callback lets go of the last port after the system has gone: the port,
// its keeper and its gate all go on the delivering thread itself.
TEST (InProcessMidiEnding, ACallbackMayLetGoOfTheLastPortAfterTheSystemWent)
{
    // Both platforms run in one loop. SCOPED_TRACE labels any failure with the platform it came
    // from.
    for (const auto platform : { Platform::linuxAlsa, Platform::windows })
    {
        SCOPED_TRACE (platform == Platform::windows ? "Windows" : "Linux");
        RecordingCallback callback;
        // The callback and the port are declared outside the system's scope, so both outlive the
        // system.
        std::unique_ptr<MidiInputPort> input;
        Gate entered, release, ended;
        callback.duringDelivery = [&] (const juce::MidiMessage&) {
            entered.open();
            release.waitOpen();
            input.reset();
            ended.open();
        };

        {
            // The system is destroyed while the delivery is blocked. Its destructor must return
            // without that delivery, because release only opens afterwards.
            InProcessMidiSystem system (platform);
            const auto in = system.addInputDevice ("In");
            input = system.openInput (in, callback);
            input->start();
            system.sendToProgram (in, sysex ({ 1 }));
            ASSERT_TRUE (entered.waitOpen());
        }

        release.open();
        ASSERT_TRUE (ended.waitOpen());
        ASSERT_TRUE (callback.waitUntilNoDeliveryRuns());
        std::this_thread::sleep_for (blockedForAWhile); // the delivering thread winds down
        EXPECT_EQ (callback.received().size(), 1u);
    }
}

// Combine gives four cases, named for example "StopLinux" and "CloseWindows".
INSTANTIATE_TEST_SUITE_P (Ways, InProcessMidiEnding,
                          ::testing::Combine (::testing::Values (Ending::stop, Ending::close),
                                              ::testing::Values (Platform::linuxAlsa, Platform::windows)),
                          [] (const auto& p) {
                              return std::string (std::get<0> (p.param) == Ending::stop ? "Stop" : "Close")
                                   + (std::get<1> (p.param) == Platform::windows ? "Windows" : "Linux");
                          });

// The hazard the program must handle: a delivery that waits for a lock the
// closer holds keeps the close waiting until the delivery gives up its wait.
TEST (InProcessMidiEnding, CloseWaitsWhileTheDeliveryWaitsForTheClosersLock)
{
    InProcessMidiSystem system;
    const auto in = system.addInputDevice ("In");
    RecordingCallback callback;
    // A timed_mutex, so that the delivery can try the lock in short slices and give up instead of
    // blocking forever.
    std::timed_mutex programLock;
    std::atomic<bool> giveUp { false };
    std::atomic<bool> gotLock { false };
    Gate deliveryWaiting;

    // The delivery keeps trying the lock in 5ms slices until giveUp. It could only succeed if the
    // closer released the lock, which happens only after input.reset returns.
    callback.duringDelivery = [&] (const juce::MidiMessage&) {
        deliveryWaiting.open();

        while (! giveUp)
        {
            if (programLock.try_lock_for (5ms))
            {
                gotLock = true;
                programLock.unlock();
                return;
            }
        }
    };

    auto input = system.openInput (in, callback);
    input->start();

    Gate closerHoldsLock;
    // The closer takes the lock, waits until the delivery is trying to get it, then closes. The
    // close waits for the delivery and the delivery waits for the lock, and only giveUp breaks
    // this cycle.
    Background closing ([&] {
        const std::lock_guard<std::timed_mutex> held (programLock);
        closerHoldsLock.open();
        deliveryWaiting.waitOpen();
        input.reset();
    });

    ASSERT_TRUE (closerHoldsLock.waitOpen());
    // The message is sent only after the closer holds the lock, so the delivery is sure to find it
    // taken.
    system.sendToProgram (in, sysex ({ 1 }));
    ASSERT_TRUE (deliveryWaiting.waitOpen());
    EXPECT_FALSE (closing.finishesWithin (blockedForAWhile)) << "the close must not cut a delivery short";

    giveUp = true;
    closing.join ("closing while the delivery gives up");
    // The close returned only after the delivery gave up, and the closer held the lock the whole
    // time, so the delivery never got it.
    EXPECT_FALSE (gotLock);
}

//==============================================================================
// Switching inputs as a user does: stop and close one, open and start the next.
// The model's bare inputs lose the delivery thread as the framework's do when
// the next one starts before the thread has ended; the program's ports do not.
struct SwitchCase
{
    const char* name;
    // true opens with openRawInput, false with openInput.
    bool bareInputs;
    bool sameDevice;
    bool letTheThreadEnd; // wait longer than the thread's poll interval between close and start
    // received and threadStarts are the expected results: whether the second input gets its
    // message, and how many delivery thread starts the system reports.
    bool received;
    int threadStarts;
};

class InProcessMidiSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P (InProcessMidiSwitch, NextInputReceivesUnlessTheThreadWasLost)
{
    const auto& c = GetParam();
    InProcessMidiSystem system;
    const auto a = system.addInputDevice ("A");
    const auto b = c.sameDevice ? a : system.addInputDevice ("B");
    RecordingCallback callback;

    // Opens and starts the input, then returns a function that closes it. Ports are stopped before
    // they are reset, and raw inputs are only reset. shared_ptr lets the copyable std::function
    // hold the port.
    auto open = [&] (const juce::String& id) -> std::function<void()> {
        if (c.bareInputs)
        {
            std::shared_ptr<RawInput> raw = system.openRawInput (id, callback);
            raw->start();
            return [raw]() mutable { raw.reset(); };
        }
        std::shared_ptr<MidiInputPort> port = system.openInput (id, callback);
        port->start();
        return [port]() mutable { port->stop(); port.reset(); };
    };

    auto closeFirst = open (a);
    system.sendToProgram (a, sysex ({ 1 }));
    ASSERT_TRUE (callback.waitForCount (1));
    // The first input is closed only once its delivery has finished.
    ASSERT_TRUE (system.waitUntilDelivered (a, 20000)) << "the thread is back in its wait";
    closeFirst();

    if (c.letTheThreadEnd)
        std::this_thread::sleep_for (300ms);

    auto closeSecond = open (b);
    system.sendToProgram (b, sysex ({ 2 }));

    // Whether the second message arrives within 500ms must match the case.
    EXPECT_EQ (callback.waitForCount (2, 500ms), c.received);
    // A received message may still be inside its delivery; a lost one stays queued for good.
    EXPECT_EQ (system.waitUntilDelivered (b, c.received ? 20000 : 100), c.received) << "a lost message stays queued";
    // The expected start count is 2 only in the case where a bare input opens after the thread had
    // time to end.
    EXPECT_EQ (system.getDeliveryThreadStarts(), c.threadStarts);
    closeSecond();
}

// Bare inputs that start at once miss the message, on another device or on the same one. A bare
// input started after the thread ended receives it, with a second thread start. Ports receive in
// every case with one start.
INSTANTIATE_TEST_SUITE_P (
    Cases, InProcessMidiSwitch,
    ::testing::Values (
        SwitchCase { "BareInputStartedAtOnceIsDeaf", true, false, false, false, 1 },
        SwitchCase { "BareInputOnTheSameDeviceIsDeaf", true, true, false, false, 1 },
        SwitchCase { "BareInputAfterTheThreadEndedReceives", true, false, true, true, 2 },
        SwitchCase { "PortStartedAtOnceReceives", false, false, false, true, 1 },
        SwitchCase { "PortOnTheSameDeviceReceives", false, true, false, true, 1 },
        SwitchCase { "PortAfterTheThreadCouldHaveEndedReceives", false, false, true, true, 1 }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (InProcessMidiSwitch, ManyQuickSwitchesEachReceiveAndCloseTheOldInputFirst)
{
    InProcessMidiSystem system;
    const juce::String ids[] = { system.addInputDevice ("A"), system.addInputDevice ("B") };
    RecordingCallback callback;
    std::unique_ptr<MidiInputPort> port;

    for (int i = 0; i < 20; ++i)
    {
        // (i / 2) % 2 gives 0, 0, 1, 1, 0, ... for i = 0, 1, 2, 3, 4, so the loop alternates
        // between reopening the same device and switching.
        const auto& id = ids[(i / 2) % 2]; // A, A, B, B, ...: switches and re-choices
        // Stops before closing, as a user switch does. On the first pass there is no port yet.
        if (port != nullptr)
            port->stop();
        port.reset();
        port = system.openInput (id, callback);
        port->start();

        ASSERT_EQ (system.sendToProgram (id, sysex ({ (juce::uint8) i })), 1);
        // Each switch has 2s to receive its own message. The count is cumulative, i + 1 after
        // switch i.
        ASSERT_TRUE (callback.waitForCount ((size_t) i + 1, 2s)) << "switch " << i;
        // The index picks the device not chosen on this pass, which must be closed by now.
        EXPECT_FALSE (system.isOpen (ids[1 - (i / 2) % 2])) << "the other input is closed";
    }

    port.reset();
    // Twenty switches still use the single delivery thread started at first.
    EXPECT_EQ (system.getDeliveryThreadStarts(), 1);
}

//==============================================================================
// JUCE 7.0.5's Windows input hands its buffers back when a callback returns,
// emptying those that arrived meanwhile: an answer that comes while the
// program's callback still runs is lost, unless the program's ports hand the
// message over and return at once.
struct AnswerDuringCallbackCase
{
    const char* name;
    Platform platform;
    bool programPort; // openInput(), or the bare model
    bool handOff;     // the program's ports deliver on a thread of their own
    // The expected result: whether the answer sent during the first callback reaches the program.
    bool answerArrives;
};

class InProcessMidiAnswerDuringCallback : public ::testing::TestWithParam<AnswerDuringCallbackCase> {};

TEST_P (InProcessMidiAnswerDuringCallback, ArrivesUnlessTheWindowsCallbackIsStillRunning)
{
    const auto& c = GetParam();
    InProcessMidiSystem system (c.platform);
    system.setInputHandOff (c.handOff);
    const auto in = system.addInputDevice ("Unit");
    RecordingCallback callback;

    // The unit answers the first message while the program is still handling it.
    std::atomic<bool> answered { false };
    // exchange makes only the first delivery send the answer, so the answer's own delivery does
    // not send another.
    callback.duringDelivery = [&] (const juce::MidiMessage&) {
        if (! answered.exchange (true))
            system.sendToProgram (in, sysex ({ 0x42, 0x23, 0x73, 0x05, 0x00 }));
    };

    std::unique_ptr<MidiInputPort> port;
    std::unique_ptr<RawInput> raw;
    // Only one of port and raw is set, and it is started at once.
    if (c.programPort)
        (port = system.openInput (in, callback))->start();
    else
        (raw = system.openRawInput (in, callback))->start();

    system.sendToProgram (in, sysex ({ 0x42, 0x23, 0x73, 0x03 }));

    // The test waits for two only when the answer is expected. Otherwise the wait would just run
    // out.
    if (c.answerArrives)
    {
        ASSERT_TRUE (callback.waitForCount (2));
    }

    ASSERT_TRUE (system.waitUntilDelivered (in, 20000));
    std::this_thread::sleep_for (blockedForAWhile); // time for a late delivery from a hand-off queue
    // Confirms the callback ran and sent the answer, so a missing second message means it was
    // lost, not never sent.
    ASSERT_TRUE (answered);

    const auto got = callback.received();
    ASSERT_EQ (got.size(), c.answerArrives ? 2u : 1u);
    EXPECT_EQ (got[0], bytesOf (sysex ({ 0x42, 0x23, 0x73, 0x03 })));

    // The buffers still work: a later message arrives.
    system.sendToProgram (in, sysex ({ 7 }));
    ASSERT_TRUE (callback.waitForCount (got.size() + 1));
}

// On Linux the answer arrives for both the model and the port. On Windows it is lost unless the
// port hands messages off.
INSTANTIATE_TEST_SUITE_P (
    Cases, InProcessMidiAnswerDuringCallback,
    ::testing::Values (AnswerDuringCallbackCase { "LinuxModel", Platform::linuxAlsa, false, false, true },
                       AnswerDuringCallbackCase { "LinuxProgramPort", Platform::linuxAlsa, true, false, true },
                       AnswerDuringCallbackCase { "WindowsModel", Platform::windows, false, false, false },
                       AnswerDuringCallbackCase { "WindowsPortDeliveringInCallback", Platform::windows, true, false, false },
                       AnswerDuringCallbackCase { "WindowsProgramPort", Platform::windows, true, true, true }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (InProcessMidiQueue, WhatDoesNotFitIsLost)
{
    InProcessMidiSystem system;
    const auto in = system.addInputDevice ("In");
    RecordingCallback callback;
    Gate entered, release;
    callback.duringDelivery = [&] (const juce::MidiMessage& m) {
        // getSysExData()[0] is the first body byte. Only the message with 0 blocks, so it holds
        // the delivery while the queue fills.
        if (m.getSysExData()[0] == 0)
        {
            entered.open();
            release.waitOpen();
        }
    };
    auto input = system.openInput (in, callback);
    input->start();

    system.sendToProgram (in, sysex ({ 0 }));
    ASSERT_TRUE (entered.waitOpen());

    int taken = 0;
    // With the first message held inside the callback, the queue has queueCapacity free places.
    // The 10 sends beyond that return 0 and are dropped.
    for (int i = 0; i < InProcessMidiSystem::queueCapacity + 10; ++i)
        taken += system.sendToProgram (in, sysex ({ 1, (juce::uint8) (i & 0x7f) }));

    EXPECT_EQ (taken, InProcessMidiSystem::queueCapacity);
    release.open();
    ASSERT_TRUE (system.waitUntilDelivered (in, 20000));
    // The held message plus the queueCapacity queued ones, for example 65 if the capacity were 64.
    EXPECT_EQ (callback.received().size(), (size_t) InProcessMidiSystem::queueCapacity + 1);
}

//==============================================================================
TEST (InProcessMidiSend, ReturnsOnlyAfterTheReceiverHasTheWholeMessage)
{
    std::vector<juce::uint8> receivedBytes;
    std::thread::id receiverThread;
    InProcessMidiSystem system;
    // The receiver sleeps before recording. If sendMessageNow returned early, receivedBytes would
    // still be empty when it is checked after finishWithin.
    const auto out = system.addOutputDevice ("Out", [&] (const juce::MidiMessage& m) {
        std::this_thread::sleep_for (50ms);
        receivedBytes = bytesOf (m);
        receiverThread = std::this_thread::get_id();
    });
    auto output = system.openOutput (out);
    std::vector<juce::uint8> packet (81);

    // For i below 81, i & 0x7f is i itself, so the body is 0 to 80, all valid 7-bit SysEx data.
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = (juce::uint8) (i & 0x7f);

    const auto message = sysex (packet);
    finishWithin ("send", [&] { output->sendMessageNow (message); });

    EXPECT_EQ (receivedBytes, bytesOf (message));
    EXPECT_EQ (receivedBytes.size(), 83u);
}

TEST (InProcessMidiSend, RecordsMessagesInOrderAndHandsThemOverOneAtATime)
{
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    InProcessMidiSystem system;
    // Counts receivers running at once, like RecordingCallback, to show that sends from two ports
    // never overlap.
    const auto out = system.addOutputDevice ("Out", [&] (const juce::MidiMessage&) {
        if (++inside > 1)
            overlapped = true;
        std::this_thread::yield();
        --inside;
    });
    // Two ports on one device, each driven from its own thread below.
    auto first = system.openOutput (out);
    auto second = system.openOutput (out);

    {
        Background a ([&] { for (int i = 0; i < 200; ++i) first->sendMessageNow (sysex ({ 1, (juce::uint8) (i & 0x7f) })); });
        Background b ([&] { for (int i = 0; i < 200; ++i) second->sendMessageNow (sysex ({ 2, (juce::uint8) (i & 0x7f) })); });
        a.join ("sender a");
        b.join ("sender b");
    }

    EXPECT_FALSE (overlapped);

    const auto got = system.getReceivedMessages (out);
    ASSERT_EQ (got.size(), 400u);
    // Indexed by the sender byte, 1 or 2. Each entry counts that sender's messages seen so far,
    // and & 0x7f matches how they were encoded.
    int nextFrom[3] = { 0, 0, 0 };

    for (auto& m : got)
    {
        const int sender = m.getSysExData()[0];
        EXPECT_EQ (m.getSysExData()[1], nextFrom[sender]++ & 0x7f) << "each sender's messages keep their order";
    }

    system.clearReceivedMessages (out);
    EXPECT_TRUE (system.getReceivedMessages (out).empty());
}

TEST (InProcessMidiSend, ReplacingTheReceiverWaitsForASendInProgress)
{
    Gate entered, release;
    std::atomic<int> oldCalls { 0 }, newCalls { 0 };
    InProcessMidiSystem system;
    // The first receiver blocks inside the first send until release opens.
    const auto out = system.addOutputDevice ("Out", [&] (const juce::MidiMessage&) {
        ++oldCalls;
        entered.open();
        release.waitOpen();
    });
    auto output = system.openOutput (out);

    Background sending ([&] { output->sendMessageNow (sysex ({ 1 })); });
    ASSERT_TRUE (entered.waitOpen());

    // Replacing the receiver runs on its own thread because it must wait while the old receiver is
    // still running.
    Background replacing ([&] { system.setReceiver (out, [&] (const juce::MidiMessage&) { ++newCalls; }); });
    EXPECT_FALSE (replacing.finishesWithin (blockedForAWhile)) << "the old receiver is still running";

    release.open();
    sending.join ("send");
    replacing.join ("replacing the receiver");

    // After the replacement, the next send reaches only the new receiver. The old one stays at one
    // call.
    output->sendMessageNow (sysex ({ 2 }));
    EXPECT_EQ (oldCalls, 1);
    EXPECT_EQ (newCalls, 1);
}

TEST (InProcessMidiSend, PortsOnARemovedDeviceCarryNothing)
{
    int receiverCalls = 0;
    InProcessMidiSystem system;
    const auto out = system.addOutputDevice ("Out", [&] (const juce::MidiMessage&) { ++receiverCalls; });
    const auto in = system.addInputDevice ("In");
    RecordingCallback callback;
    auto output = system.openOutput (out);
    auto input = system.openInput (in, callback);
    input->start();

    // The ports stay held after their devices are removed. Sending through them must reach no
    // receiver and record nothing, and sendToProgram must report 0.
    system.removeDevice (out);
    system.removeDevice (in);

    output->sendMessageNow (sysex ({ 1 }));
    EXPECT_EQ (receiverCalls, 0);
    EXPECT_TRUE (system.getReceivedMessages (out).empty());
    EXPECT_EQ (system.sendToProgram (in, sysex ({ 2 })), 0);
}

TEST (InProcessMidiSend, PortsMayOutliveTheSystem)
{
    // The ports and the callback are declared outside the block so they outlive the system inside
    // it.
    std::unique_ptr<MidiInputPort> input;
    std::unique_ptr<MidiOutputPort> output;
    RecordingCallback callback;
    std::atomic<int> receiverCalls { 0 };

    {
        InProcessMidiSystem system;
        const auto in = system.addInputDevice ("In");
        const auto out = system.addOutputDevice ("Out");
        input = system.openInput (in, callback);
        output = system.openOutput (out);
        ASSERT_NE (input, nullptr);
        ASSERT_NE (output, nullptr);
        system.setReceiver (out, [&] (const juce::MidiMessage&) { ++receiverCalls; });
        input->start();

        // Both work while the system lives.
        output->sendMessageNow (sysex ({ 1 }));
        ASSERT_EQ (system.sendToProgram (in, sysex ({ 2 })), 1);
        ASSERT_TRUE (callback.waitForCount (1));
        ASSERT_EQ (receiverCalls, 1);
    }

    // With the system gone, the output must still send, and stopping and closing both ports must
    // finish rather than hang.
    finishWithin ("using and closing ports after the system", [&] {
        output->sendMessageNow (sysex ({ 3 }));
        input->stop();
        input.reset();
        output.reset();
    });

    EXPECT_EQ (receiverCalls, 2) << "the output still works: its device lives as long as the port";
    // Message 2 arrived once. Nothing was delivered after the system went.
    EXPECT_EQ (callback.received(), (std::vector<std::vector<juce::uint8>> { bytesOf (sysex ({ 2 })) }))
        << "the input got what was sent to it, once, and nothing else";
}

} // namespace
} // namespace tunewright::midi
