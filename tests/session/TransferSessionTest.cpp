// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer session without a window: the framework's message loop, the
// in-process ports and the emulated VT9R, as the command line runs it.
#include "emulator/Vt9rEmulator.h"
#include "session/TransferSession.h"
#include "song/MemorySource.h"
#include "song/SmfFixtures.h"
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace tunewright;
using namespace tunewright::song::fixtures;
using test::pumpMessages;
using test::pumpUntil;
using emulator::Vt9rEmulator;
using Fault = Vt9rEmulator::Fault;

// What a listener hears, in order, as readable strings.
class Events final : public session::SessionListener
{
public:
    // The brackets keep the text's edges visible, so a trailing space such as the one in "Ready "
    // is part of what is compared.
    void statusTextChanged (const juce::String& text) override { add ("status [" + text + "]"); }
    void updateEnabledChanged (bool enabled) override { add (enabled ? "update on" : "update off"); }
    void songRefusedForSize() override { add ("refused for size"); }
    // Device status classifications are only counted here, not recorded, so take() returns just
    // status and update lines in their order.
    void deviceMessageHandled (const device::Classification& c) override
    {
        if (c.kind == device::MessageKind::deviceStatus)
            ++statuses;
    }

    // Only the latest packet count and error code are kept. Tests zero them before each run, so a
    // value left over from an earlier case cannot pass.
    void transferEvent (const device::TransferEvent& e) override
    {
        if (e.kind == device::TransferEvent::Kind::packetSent)
            lastPacketSent = e.packetsSent;
        else if (e.kind == device::TransferEvent::Kind::deviceError)
            lastErrorCode = e.statusCode;
    }

    // Returns everything heard since the previous call and empties the list, so each check sees
    // the events of one step only.
    juce::StringArray take() { return std::exchange (seen, {}); }
    int statuses = 0;
    int lastPacketSent = 0, lastErrorCode = 0;

private:
    void add (const juce::String& s) { seen.add (s); }
    juce::StringArray seen;
};

// The SMF end-of-track meta event with a zero delta-time, appended to make complete tracks.
const Bytes endOfTrack { 0x00, 0xFF, 0x2F, 0x00 };

// Builds 300 note-ons at division 480. Each delta 0x83 0x60 is 3×128+96 = 480 ticks, and the key
// cycles through 48..71. With end of track and the 22 header bytes the file is 22 + 1500 + 4 =
// 1526 bytes. At division 480 the converter divides ticks by 10, so each delta is written as one
// byte.
Bytes longSong()
{
    Bytes events;
    for (int i = 0; i < 300; ++i)
        events = events + Bytes { 0x83, 0x60, 0x90, uint8_t (48 + i % 24), 0x64 };
    return smf (events + endOfTrack, 480);
}

// Each test gets its own in-process MIDI system holding the emulated unit's ports and a second
// input, "Other in". It also gets a session with the Events listener attached.
class Session : public ::testing::Test
{
protected:
    // The emulator is created before the extra input, so the session lists two inputs and one
    // output.
    void SetUp() override
    {
        emulator = std::make_unique<Vt9rEmulator> (midi);
        other = midi.addInputDevice ("Other in");
        session = std::make_unique<session::TransferSession> (midi);
        session->setListener (&events);
    }

    // The session goes before the emulator, the reverse of their creation, so it closes its ports
    // while the emulator still exists.
    void TearDown() override
    {
        session.reset();
        emulator.reset();
    }

    // The input is chosen first; && skips the output when the input fails, so no attach message
    // goes out in that case.
    bool openEmulatorPorts()
    {
        return session->chooseInput (emulator->getInputIdentifier())
            && session->chooseOutput (emulator->getOutputIdentifier());
    }

    // The source is a local that ends with this call; the session's outcome for it is returned.
    song::LoadOutcome load (const Bytes& bytes)
    {
        song::MemorySource source (bytes);
        return session->loadSong (source);
    }

    // Runs the message loop until the status text matches exactly or pumpUntil's limit of 20000
    // runs out, and passes on pumpUntil's result.
    bool pumpUntilStatus (const juce::String& text)
    {
        return pumpUntil ([&] { return session->getStatusText() == text; }, 20000);
    }

    // Copies the first songBytes bytes of the session's song image, the size of one emulator slot,
    // so the two can be compared with ==.
    std::array<uint8_t, Vt9rEmulator::songBytes> songImage() const
    {
        std::array<uint8_t, Vt9rEmulator::songBytes> bytes {};
        std::copy_n (session->getSongStore().songImage.begin(), bytes.size(), bytes.begin());
        return bytes;
    }

    // Declared first so it is destroyed last, since the emulator and the session were built on it.
    // events comes before session, so the listener outlives the session that points at it.
    midi::InProcessMidiSystem midi;
    std::unique_ptr<Vt9rEmulator> emulator;
    juce::String other;
    Events events;
    std::unique_ptr<session::TransferSession> session;
};
} // namespace

TEST_F (Session, LoadsReportTheOutcomeTheLengthAndTheDivision)
{
    struct Case
    {
        const char* name;
        Bytes file;
        juce::StringArray heard;
        int division, contentLength;
    };
    // In "a song" the content is 22 header bytes plus 4 event bytes and 4 end-of-track bytes,
    // giving 30. A division of -1 marks files refused before one is read. The bad delta-time case
    // still reports its division 96 but no content. The last file is 24576 bytes, and "refused for
    // size" is heard before its status.
    const Case cases[] = {
        { "a song", smf (Bytes { 0x00, 0x90, 0x3C, 0x64 } + endOfTrack, 480), { "status [Ready ]", "update on" }, 480, 30 },
        { "not an SMF", Bytes { 'R', 'I', 'F', 'F' }, { "status [Error : Not an SMF.]", "update off" }, -1, 0 },
        { "format 1", headerChunk (96, 1) + trackChunkHeader (4) + endOfTrack,
          { "status [SMF Format1 : Not supported]", "update off" }, -1, 0 },
        { "bad delta-time", smf (Bytes { 0x80, 0x80, 0x80, 0x00 } + endOfTrack, 96),
          { "status [Error(DeltaTime?)]", "update off" }, 96, 0 },
        { "24576 bytes", smf (fillerEvents (24576 - 22)), { "refused for size", "status [Error..]", "update off" }, -1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = load (c.file);
        EXPECT_EQ (events.take(), c.heard);
        // fileLength is the size of the file as given, whatever the outcome.
        EXPECT_EQ (outcome.fileLength, (int64_t) c.file.size());
        EXPECT_EQ (outcome.division, c.division);
        EXPECT_EQ (outcome.contentLength, c.contentLength);
    }
}

TEST_F (Session, ChoosingPortsOpensByIdentifierAttachesOutputsAndReportsFailures)
{
    // The emulator's input plus "Other in", and only the emulator's output.
    EXPECT_EQ (session->getInputDevices().size(), 2);
    EXPECT_EQ (session->getOutputDevices().size(), 1);

    ASSERT_TRUE (openEmulatorPorts());
    EXPECT_TRUE (events.take().isEmpty()) << "a port that opens shows nothing";
    // The attach message goes out when the output opens. Waiting until the emulator is idle lets
    // the count include it.
    ASSERT_TRUE (emulator->waitUntilIdle (std::chrono::seconds (5)));
    EXPECT_EQ (emulator->getCounters().attachMessages, 1);

    // Choosing again closes first, then opens and attaches once more.
    EXPECT_TRUE (session->chooseOutput (emulator->getOutputIdentifier()));
    EXPECT_TRUE (session->chooseInput (other));
    // In order: the input is opened and started and the output opened; the output is then reopened
    // (close, open). After that the old input is stopped and closed, the other input is opened and
    // started, and in-1 is released last.
    EXPECT_EQ (midi.getPortEvents().joinIntoString (","),
               "open virtual-in-1,start virtual-in-1,open virtual-out-1,close virtual-out-1,open virtual-out-1,"
               "stop virtual-in-1,close virtual-in-1,open virtual-in-2,start virtual-in-2,release virtual-in-1");
    ASSERT_TRUE (emulator->waitUntilIdle (std::chrono::seconds (5)));
    // One attach for each time the output was opened.
    EXPECT_EQ (emulator->getCounters().attachMessages, 2);

    struct Case
    {
        const char* name;
        bool output;
        juce::String identifier;
        const char* status;
    };
    // From here the emulator's input refuses to open, so the first case fails on a known port and
    // the rest on an unknown or empty identifier. Each failure also closes the port that was open,
    // so after the loop neither port is open.
    midi.setOpenFails (emulator->getInputIdentifier(), true);
    for (const auto& c : { Case { "input that fails", false, emulator->getInputIdentifier(), "Error : MIDI In open failed" },
                           Case { "unknown input", false, "no such port", "Error : MIDI In open failed" },
                           Case { "no input", false, "", "Error : MIDI In open failed" },
                           Case { "unknown output", true, "no such port", "Error : MIDI Out open failed" } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (c.output ? session->chooseOutput (c.identifier) : session->chooseInput (c.identifier));
        EXPECT_EQ (events.take(), juce::StringArray (juce::String ("status [") + c.status + "]"));
        EXPECT_FALSE (c.output ? session->hasOutput() : session->hasInput()) << "the old port is closed too";
    }

    // Without an output nothing can be sent, and the user is told.
    ASSERT_TRUE (load (longSong()).succeeded());
    // Drops the load's status events, so only the update's reaction is compared.
    events.take();
    // The last failure case left no output, so the update stops at once.
    session->pressUpdate (0);
    EXPECT_EQ (events.take(), juce::StringArray ("status [Error : No MIDI Out Device]"));
}

TEST_F (Session, UpdateSendsTheRequestOnlyWithASlot)
{
    ASSERT_TRUE (openEmulatorPorts());
    ASSERT_TRUE (load (longSong()).succeeded());
    // With answering off, the valid request below gets no reply. The status therefore keeps its
    // text, and the counter shows only what was sent.
    emulator->setAnswering (false);
    events.take();

    // -1 and 3 lie just outside the slots 0..2 that the other tests use.
    for (int slot : { -1, 3 })
    {
        session->pressUpdate (slot);
        EXPECT_EQ (events.take(), juce::StringArray ("status [Error:Select SONG(1..3) ]")) << slot;
    }
    ASSERT_TRUE (emulator->waitUntilIdle (std::chrono::seconds (5)));
    // A refused slot sends nothing to the unit.
    EXPECT_EQ (emulator->getCounters().updateRequests, 0);

    session->pressUpdate (2);
    EXPECT_TRUE (events.take().isEmpty()) << "the status keeps its text";
    ASSERT_TRUE (emulator->waitUntilIdle (std::chrono::seconds (5)));
    EXPECT_EQ (emulator->getCounters().updateRequests, 1);
}

TEST_F (Session, AWholeTransferStoresTheSongImageAndFaultsStopItWithTheirText)
{
    ASSERT_TRUE (openEmulatorPorts());
    ASSERT_TRUE (load (longSong()).succeeded());

    struct Case
    {
        const char* name;
        std::optional<Fault> fault;
        const char* status;
        int packetsSent;
        bool transmitting;
    };
    // The cases share one session and run in order, so the completed transfer comes last and
    // leaves slot 1 holding the song. In the checksum case 21 packets have gone out when status
    // code 6 arrives. A fault at the data start stops the transfer before any packet.
    const Case cases[] = {
        { "checksum error at packet 20", Fault::status (20, 6), "CheckSum Error!", 21, false },
        { "slot error at the data start", Fault::status (Fault::atDataStart, 4), "Select SONG No.", 0, false },
        { "whole transfer", std::nullopt, "Completed!", 256, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reset so each case is judged only by what its own run reports.
        events.lastPacketSent = events.lastErrorCode = 0;
        // The previous case's fault is removed before this case's fault is set.
        emulator->clearFaults();
        if (c.fault)
            emulator->addFault (*c.fault);
        session->pressUpdate (1);
        // On failure the message shows the status text the transfer stopped at.
        ASSERT_TRUE (pumpUntilStatus (c.status)) << session->getStatusText();
        ASSERT_TRUE (emulator->waitUntilIdle (std::chrono::seconds (5)));
        // Lets queued listener callbacks run before the counts are read.
        pumpMessages (50);
        EXPECT_EQ (session->getTransferState().packetsSent, c.packetsSent);
        EXPECT_EQ (session->getTransferState().transmitting, c.transmitting);
        EXPECT_EQ (events.lastPacketSent, c.packetsSent) << "the typed events follow the packets";
        // The error event must carry the status code the fault made the unit send.
        if (c.fault)
        {
            EXPECT_EQ (events.lastErrorCode, c.fault->statusCode);
        }
    }

    EXPECT_TRUE (emulator->hasSong (1));
    EXPECT_EQ (emulator->getSlot (1), songImage());
    // The completed case alone brings one acknowledgement per packet, 256, plus the answer to its
    // data start. The fault cases only add to that, hence at least 257.
    EXPECT_GE (events.statuses, 257) << "every acknowledgement reached the listener";
}

TEST_F (Session, SwitchingPortsMidTransferNeverHangsAndTheTransferCanGoOn)
{
    ASSERT_TRUE (openEmulatorPorts());
    ASSERT_TRUE (load (longSong()).succeeded());
    // The unit stops answering after packet 50, so the session has sent 51 packets and then waits.
    emulator->addFault (Fault::stopAnswering (50));
    session->pressUpdate (0);
    ASSERT_TRUE (pumpUntil ([&] { return session->getTransferState().packetsSent == 51; }, 20000));

    // The device floods the input while the ports change under it.
    std::atomic<bool> flooding { true };
    // Note-ons every 0.3 ms into the emulator's input, which the session has open on every other
    // switch.
    std::thread flood ([&] {
        while (flooding)
        {
            midi.sendToProgram (emulator->getInputIdentifier(), juce::MidiMessage::noteOn (1, 60, 0.5f));
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });
    // Twenty switches alternate between "Other in" (even i) and the emulator's input. Since i = 19
    // is odd, they end on the emulator's input, which the acknowledgement below has to reach.
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_TRUE (session->chooseInput (i % 2 == 0 ? other : emulator->getInputIdentifier()));
        pumpMessages (2);
    }
    // The flag stops the loop, and the join ensures no send is still running when the ports are
    // checked.
    flooding = false;
    flood.join();
    // Reopens the output. The count must stay at 51, because changing ports sends no packet.
    EXPECT_TRUE (session->chooseOutput (emulator->getOutputIdentifier()));
    EXPECT_EQ (session->getTransferState().packetsSent, 51) << "switching sent no packet";

    // The unit answers again: the transfer goes on from packet 51.
    emulator->setAnswering (true);
    // An acknowledgement sent by hand in the form the unit uses after a packet. It stands for the
    // answer that was withheld and lets the session go on with the next packet.
    emulator->sendToProgram (juce::MidiMessage::createSysExMessage (std::array<uint8_t, 5> { 0x42, 0x23, 0x73, 0x05, 0x00 }.data(), 5));
    ASSERT_TRUE (pumpUntilStatus ("Completed!"));
    ASSERT_TRUE (emulator->waitUntilIdle (std::chrono::seconds (5)));
    EXPECT_EQ (emulator->getSlot (0), songImage());
    // 51 packets before the stall and 205 after it make 256, so no packet was sent twice.
    EXPECT_EQ (emulator->getCounters().packetsReceived, 256);
}

TEST_F (Session, NothingIsSentOnceSendingHasStopped)
{
    struct PacketCount final : session::MessageObserver
    {
        void messageReceived (const juce::MidiMessage&) override {}
        // 83 raw bytes is a data packet: F0, 81 image bytes, F7, the layout InstantUnit checks
        // below. Shorter control messages are not counted.
        void messageSent (const juce::MidiMessage& m) override { packets += m.getRawDataSize() == 83 ? 1 : 0; }
        std::atomic<int> packets { 0 };
    } sent;
    session->setMessageObserver (&sent);

    ASSERT_TRUE (openEmulatorPorts());
    ASSERT_TRUE (load (longSong()).succeeded());
    session->pressUpdate (0);
    // Waits until at least ten packets have gone, so the stop lands in the middle of the transfer.
    ASSERT_TRUE (pumpUntil ([&] { return sent.packets >= 10; }, 20000));

    // From another thread, as a signal is taken; the note is ordered with the sends.
    int packetsAtStop = -1;
    // join returns only after stopSending has returned on its own thread. packetsAtStop is then
    // the count every later send is compared with.
    std::thread ([&] { session->stopSending ([&] { packetsAtStop = sent.packets; }); }).join();
    // Gives any send still queued the chance to happen before the counts are compared.
    pumpMessages (200);
    ASSERT_TRUE (emulator->waitUntilIdle (std::chrono::seconds (5)));
    // The stop came before the 256th packet, and neither the observer nor the unit saw any packet
    // after it.
    EXPECT_LT (packetsAtStop, 256);
    EXPECT_EQ (sent.packets, packetsAtStop);
    EXPECT_EQ (emulator->getCounters().packetsReceived, packetsAtStop);
    // Once sending has stopped, the session reports the same status as with no output.
    EXPECT_EQ (session->getStatusText(), "Error : No MIDI Out Device");
    session->setMessageObserver (nullptr);
}

TEST_F (Session, EachPacketGoesTenMillisecondsAfterItsAcknowledgementArrived)
{
    using Clock = std::chrono::steady_clock;

    // Times as the session's observer sees them: a received message right after
    // the session took its arrival time, a packet right before it goes.
    struct Times final : session::MessageObserver
    {
        void messageReceived (const juce::MidiMessage& m) override
        {
            // Only messages classified exactly as {deviceStatus, 0} are recorded as
            // acknowledgements; any other incoming message is ignored.
            if (device::classifyMessage (m) == device::Classification { device::MessageKind::deviceStatus, 0 })
                add (acks);
        }
        void messageSent (const juce::MidiMessage& m) override
        {
            // Only 83-byte data packets are timed, not the control requests.
            if (m.getRawDataSize() == 83)
                add (packets);
        }
        // The observer's callbacks can come from threads other than the test's, so both vectors
        // are only touched under the mutex.
        void add (std::vector<Clock::time_point>& to)
        {
            const std::lock_guard<std::mutex> l (mutex);
            to.push_back (Clock::now());
        }
        std::mutex mutex;
        std::vector<Clock::time_point> acks, packets;
    } times;
    session->setMessageObserver (&times);

    ASSERT_TRUE (openEmulatorPorts());
    ASSERT_TRUE (load (longSong()).succeeded());
    session->pressUpdate (0);
    // Reads the size under the same mutex the observer writes with.
    ASSERT_TRUE (pumpUntil ([&] {
        const std::lock_guard<std::mutex> l (times.mutex);
        return times.packets.size() >= 40;
    }, 20000));
    session->stopSending();
    session->closePorts(); // no delivery runs after this, so the times stay put
    // Detached before times goes out of scope at the end of the test.
    session->setMessageObserver (nullptr);
    std::vector<Clock::time_point> acks, packets;
    {
        const std::lock_guard<std::mutex> l (times.mutex);
        // Copies are taken under the lock and then examined without it.
        acks = times.acks;
        packets = times.packets;
    }

    // Packet n answers acknowledgement n. The observer's clock reading comes a
    // moment after the session's, hence the 0.1 ms of slack.
    ASSERT_GE (acks.size(), 40u);
    // packets[n] - acks[n] is the wait before packet n. For example, an acknowledgement at t and
    // its packet at t + 10.02 ms give 10.02, which passes the 9.9 bound.
    for (size_t n = 0; n < 40; ++n)
    {
        SCOPED_TRACE ("packet " + std::to_string (n));
        const std::chrono::duration<double, std::milli> pause = packets[n] - acks[n];
        EXPECT_GE (pause.count(), 9.9);
    }
}

#if TUNEWRIGHT_CHECK_THREADS
// The message-thread contract is checked where it is written: an entry point
// called from another thread, without the lock, ends the program with its name.
TEST_F (Session, EntryPointsCalledOffTheMessageThreadEndTheProgram)
{
    struct Case
    {
        const char* name;
        std::function<void (session::TransferSession&)> call;
    };
    const Case cases[] = {
        { "pressUpdate", [] (auto& s) { s.pressUpdate (0); } },
        { "chooseOutput", [] (auto& s) { s.chooseOutput ({}); } },
        { "handleIncoming", [] (auto& s) { s.handleIncoming (juce::MidiMessage::noteOn (1, 60, 1.0f)); } },
        { "setSlot", [] (auto& s) { s.setSlot (1); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each call runs on a fresh thread without the message manager lock. The death message
        // must name the entry point that was called.
        EXPECT_DEATH (std::thread ([&] { c.call (*session); }).join(),
                      std::string ("thread contract broken: TransferSession::") + c.name);
    }

    // Under the lock it is allowed, as the MIDI input's handling does; the
    // lock is granted by the message loop, so it runs meanwhile.
    std::atomic<bool> done { false };
    // MessageManagerLock waits until the message thread grants it, so the test thread keeps
    // pumping below; otherwise the lock would never be granted.
    std::thread withLock ([&] {
        const juce::MessageManagerLock lock;
        session->setSlot (1);
        done = true;
    });
    EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 5000));
    withLock.join();
    // The slot set under the lock is the one the session reports.
    EXPECT_EQ (session->getSlot(), 1);
}
#endif

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Death tests run the test again in a new process: threads are about.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // Kept alive for the whole run, since every test relies on the message loop it sets up.
    const juce::ScopedJuceInitialiser_GUI framework; // the message loop, no window
    return RUN_ALL_TESTS();
}

//==============================================================================
// A unit that answers inside the program's send, before the send returns: as
// fast as a unit can be, and on Windows, where a send waits until the driver
// is done with the message, what a real unit does on a slow cable. JUCE 7.0.5's
// Windows input loses such an answer when it comes while the framework's
// callback still runs, so the program's ports must return from it at once.
namespace
{
using Platform = midi::InProcessMidiSystem::Platform;

// name labels the instance. handOff is passed to setInputHandOff for the in-process input.
// completes says whether the transfer is expected to reach "Completed!".
struct InstantUnitCase
{
    const char* name;
    Platform platform;
    bool handOff;
    bool completes;
};

class InstantUnit : public ::testing::TestWithParam<InstantUnitCase> {};
} // namespace

TEST_P (InstantUnit, TransferCompletesByteExactUnlessTheWindowsCallbackHoldsTheHandling)
{
    const auto& c = GetParam();
    // A port system of its own per case, emulating the chosen platform's input.
    midi::InProcessMidiSystem ports (c.platform);
    ports.setInputHandOff (c.handOff);
    const auto in = ports.addInputDevice ("Unit");

    std::mutex mutex;
    std::vector<juce::MidiMessage> packets;
    // Sends a SysEx answer to the program. It is called from inside the output callback, so the
    // answer arrives before the program's send returns.
    const auto answer = [&] (std::initializer_list<juce::uint8> body) {
        const std::vector<juce::uint8> bytes (body);
        ports.sendToProgram (in, juce::MidiMessage::createSysExMessage (bytes.data(), (int) bytes.size()));
    };
    // The output callback acts as the unit. It ignores anything without the expected three header
    // bytes and answers according to the command in byte 4.
    const auto out = ports.addOutputDevice ("Unit", [&] (const juce::MidiMessage& m) {
        const auto* raw = m.getRawData();
        if (m.getRawDataSize() < 6 || raw[1] != 0x42 || raw[2] != 0x23 || raw[3] != 0x73)
            return; // the attach message
        switch (raw[4])
        {
            case 0x00: answer ({ 0x42, 0x23, 0x73, 0x01 }); break;       // update: which slot?
            case 0x02: answer ({ 0x42, 0x23, 0x73, 0x03 }); break;       // slot: send the data
            case 0x04: answer ({ 0x42, 0x23, 0x73, 0x05, 0x00 }); break; // data start: first packet
            // Packets are stored under the mutex: this callback runs inside the program's send,
            // and the test thread reads them after the loop.
            case 0x06:
            {
                {
                    const std::lock_guard<std::mutex> sl (mutex);
                    packets.push_back (m);
                }
                // The same answer as for the data start, so each packet's acknowledgement asks for
                // the next packet.
                answer ({ 0x42, 0x23, 0x73, 0x05, 0x00 });
                break;
            }
            default: break;
        }
    });

    session::TransferSession session (ports);
    ASSERT_TRUE (session.chooseInput (in));
    ASSERT_TRUE (session.chooseOutput (out));
    const auto song = longSong();
    song::MemorySource source (song);
    ASSERT_TRUE (session.loadSong (source).succeeded());

    session.pressUpdate (2);
    // A case that is not expected to complete waits only 2000.
    const bool completed = pumpUntil ([&] { return session.getStatusText() == "Completed!"; },
                                      c.completes ? 20000 : 2000);
    // Closing the ports ends further callbacks before the recorded packets are read.
    session.closePorts();

    const std::lock_guard<std::mutex> sl (mutex);
    if (! c.completes)
    {
        EXPECT_FALSE (completed);
        EXPECT_EQ (packets.size(), 0u) << "the data start request was lost";
        return;
    }

    ASSERT_TRUE (completed) << session.getStatusText() << " after " << packets.size() << " packets";
    // 256 packets of 81 image bytes cover 20736 bytes of packetImage.
    ASSERT_EQ (packets.size(), 256u);
    const auto& image = session.getSongStore().packetImage;
    for (size_t n = 0; n < packets.size(); ++n)
    {
        const auto& m = packets[n];
        ASSERT_EQ (m.getRawDataSize(), 83) << "packet " << n;
        // Bytes 1..81 of each packet, between F0 and F7, must equal image bytes 81n..81n+80;
        // packet 2, for example, holds bytes 162..242.
        ASSERT_TRUE (std::equal (m.getRawData() + 1, m.getRawData() + 82, image.begin() + (std::ptrdiff_t) (81 * n)))
            << "packet " << n;
    }
}

// Each instance is named from its case's name field.
INSTANTIATE_TEST_SUITE_P (Platforms, InstantUnit,
                          ::testing::Values (InstantUnitCase { "Linux", Platform::linuxAlsa, false, true },
                                             InstantUnitCase { "WindowsHandedOff", Platform::windows, true, true },
                                             InstantUnitCase { "WindowsInCallback", Platform::windows, false, false }),
                          [] (const auto& p) { return std::string (p.param.name); });
