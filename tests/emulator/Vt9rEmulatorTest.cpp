// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/Vt9rEmulator.h"
#include "tests/support/HangWatchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

namespace tunewright::emulator
{
namespace
{

using namespace std::chrono_literals;
using Bytes = std::vector<juce::uint8>;
using test::hangLimit;

// Wire bytes of what the program sends and expects, written out here from the
// message set rather than taken from the program's own builders.
const Bytes attach { 0xF0, 0x42, 0x30, 0x73, 0x20, 0x4E, 0x40, 0x00, 0xF7 };
// The program sends this to begin a transfer; the UpdateRequestForAnotherProduct case changes its
// index 5 from 0x20 to 0x21 and expects status 1.
const Bytes updateRequest { 0xF0, 0x42, 0x23, 0x73, 0x00, 0x20, 0xF7 };
// This and dataStartRequest are what the unit sends, so startTransfer expects them as answers;
// receiving one back counts as an error.
const Bytes songSelectRequest { 0xF0, 0x42, 0x23, 0x73, 0x01, 0xF7 };
const Bytes dataStartRequest { 0xF0, 0x42, 0x23, 0x73, 0x03, 0xF7 };

// The slot goes into index 5 unchecked, which lets SlotOutOfRange send 3.
Bytes songSelectReply (int slot) { return { 0xF0, 0x42, 0x23, 0x73, 0x02, (juce::uint8) slot, 0xF7 }; }
// The slot is at index 6; MalformedDataStartReply changes index 8 from 0x7F to 0x7E and expects
// status 3.
Bytes dataStartReply (int slot) { return { 0xF0, 0x42, 0x23, 0x73, 0x04, 0x00, (juce::uint8) slot, 0x7F, 0x7F, 0xF7 }; }
// Status 0 accepts a step; any other code ends the transfer in these tests.
Bytes status (int code) { return { 0xF0, 0x42, 0x23, 0x73, 0x05, (juce::uint8) code, 0xF7 }; }

// The 83 wire bytes of data packet n carrying song bytes 64n to 64n + 63.
Bytes packet (int n, const juce::uint8* song)
{
    // Packet numbers above 127 are split into a high bit at index 5 and the low seven bits at
    // index 6, so packet 200 gives 0x01, 0x48.
    Bytes p { 0xF0, 0x42, 0x23, 0x73, 0x06, (juce::uint8) (n >= 128 ? 1 : 0), (juce::uint8) (n & 0x7F) };
    // The checksum covers the data and high-bit bytes but not the header, so clearing index 5
    // still leaves a valid checksum.
    int sum = 0;

    // Sixty-four bytes make nine groups of seven and a last group of one: ten high-bit bytes plus
    // 64 data bytes, 7 + 74 + checksum + 0xF7 = 83.
    for (int start = 0; start < 64; start += 7)
    {
        // A placeholder high-bit byte is reserved ahead of its group and filled in as the group's
        // bytes go by.
        const auto highAt = p.size();
        p.push_back (0);

        for (int k = start; k < std::min (start + 7, 64); ++k)
        {
            const auto b = song[64 * n + k];
            p.push_back (b & 0x7F);
            sum += b & 0x7F;
            // Bit k - start holds the top bit of song byte k, so 0xFF at the third byte of a group
            // sets bit 2.
            p[highAt] = (juce::uint8) (p[highAt] | ((b >> 7) << (k - start)));
        }

        // The high-bit byte is summed only after its group is complete, so all of its bits count.
        sum += p[highAt];
    }

    p.push_back ((juce::uint8) (sum & 0x7F));
    p.push_back (0xF7);
    return p;
}

// A song image: 5000 bytes of content spanning all byte values, then the 0xFF fill.
constexpr int songLength = 5000;

std::vector<juce::uint8> makeSong()
{
    // Bytes past songLength stay 0xFF, the fill that songLength trims.
    std::vector<juce::uint8> song (Vt9rEmulator::songBytes, 0xFF);

    for (int i = 0; i < songLength; ++i)
        song[(size_t) i] = (juce::uint8) ((i * 37 + i / 64) % 0xFF); // never 0xFF, so the length is exact

    return song;
}

juce::MidiMessage toMessage (const Bytes& wire)
{
    return juce::MidiMessage (wire.data(), (int) wire.size());
}

// The program's side: opens the emulator's devices, sends wire bytes and
// collects what comes back.
class ProgramDouble : public juce::MidiInputCallback
{
public:
    // The program listens on the emulator's input identifier and sends to its output identifier;
    // input starts here so that no answer to the first send is lost.
    ProgramDouble (midi::InProcessMidiSystem& s, Vt9rEmulator& e) : system (s), emulator (e)
    {
        input = system.openInput (emulator.getInputIdentifier(), *this);
        input->start();
        output = system.openOutput (emulator.getOutputIdentifier());
    }

    ~ProgramDouble() override
    {
        // Delivery stops before the queue and mutex that the callback uses are destroyed.
        input->stop();
        input.reset();
    }

    void send (const Bytes& wire) { output->sendMessageNow (toMessage (wire)); }

    // An answer comes within milliseconds; the limit only keeps a failing run short.
    std::optional<Bytes> next (std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock<std::mutex> sl (mutex);

        // The predicate covers messages that came before the wait and spurious wakeups; on timeout
        // nullopt is returned, and it compares unequal to any expected Bytes, so the test fails
        // instead of hanging.
        if (! arrived.wait_for (sl, limit, [this] { return ! received.empty(); }))
            return std::nullopt;

        // Answers are taken in arrival order; a copy is made before pop_front frees the element.
        auto m = received.front();
        received.pop_front();
        return m;
    }

    // Everything the emulator had to do has been done and delivered.
    bool settled()
    {
        // The && short-circuits: if the emulator is not idle within hangLimit, delivery is not
        // waited for.
        return emulator.waitUntilIdle (hangLimit)
            && system.waitUntilDelivered (emulator.getInputIdentifier(), (int) hangLimit.count());
    }

    bool nothingArrived()
    {
        // Without settling first, an answer still in flight could arrive after the empty check and
        // let the test pass wrongly.
        if (! settled())
            return false;

        const std::lock_guard<std::mutex> sl (mutex);
        return received.empty();
    }

    // Sends and expects exactly this answer.
    void exchange (const Bytes& sent, const Bytes& expected)
    {
        send (sent);
        EXPECT_EQ (next(), expected);
    }

    // Update request to data start: the unit then asks for packet 0.
    void startTransfer (int slot)
    {
        // Each step is answered by the unit's next request; the status 0 answer to the data start
        // reply stands for asking for packet 0.
        exchange (updateRequest, songSelectRequest);
        exchange (songSelectReply (slot), dataStartRequest);
        exchange (dataStartReply (slot), status (0));
    }

    // Sends packets first..last, each answered with status 0.
    void sendPackets (const std::vector<juce::uint8>& song, int first, int last)
    {
        // An ASSERT failure returns only from this helper, not from the calling test.
        for (int n = first; n <= last; ++n)
        {
            send (packet (n, song.data()));
            ASSERT_EQ (next(), status (0)) << "answer to packet " << n;
        }
    }

    // This runs on the delivery thread; the lock is released before notify_all, so the woken
    // waiter does not block on it at once.
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
    {
        {
            const std::lock_guard<std::mutex> sl (mutex);
            received.emplace_back (m.getRawData(), m.getRawData() + m.getRawDataSize());
        }
        arrived.notify_all();
    }

private:
    midi::InProcessMidiSystem& system;
    Vt9rEmulator& emulator;
    std::mutex mutex;
    std::condition_variable arrived;
    // FIFO of complete raw messages, guarded by mutex.
    std::deque<Bytes> received;
    std::unique_ptr<midi::MidiInputPort> input;
    std::unique_ptr<midi::MidiOutputPort> output;
};

// Members are built in declaration order and destroyed in reverse, so program closes its ports
// before the emulator goes, and the emulator goes before the system it is plugged into.
struct EmulatorTest : ::testing::Test
{
    midi::InProcessMidiSystem system;
    Vt9rEmulator emulator { system };
    ProgramDouble program { system, emulator };
    const std::vector<juce::uint8> song = makeSong();

    // A slot counts as empty only with no stored song and every byte still the 0xFF fill.
    bool slotIsEmpty (int slot)
    {
        const auto bytes = emulator.getSlot (slot);
        return ! emulator.hasSong (slot)
            && std::all_of (bytes.begin(), bytes.end(), [] (auto b) { return b == 0xFF; });
    }
};

//==============================================================================
TEST (EmulatorTestDouble, PacketEncoderMatchesTheWorkedLayouts)
{
    std::vector<juce::uint8> filler (64, 0xFF), ramp (64);

    for (int i = 0; i < 64; ++i)
        ramp[(size_t) i] = (juce::uint8) i;

    // Filler: each group's high-bit byte and data bytes are 0x7F, giving 72 such bytes; the last
    // group is 0x01, 0x7F; the checksum is (9 × 8 × 127 + 1 + 127) mod 128 = 9272 mod 128 = 0x38.
    const auto f = packet (0, filler.data());
    ASSERT_EQ (f.size(), 83u);
    EXPECT_EQ (Bytes (f.begin() + 7, f.begin() + 79), Bytes (72, 0x7F));
    EXPECT_EQ (Bytes (f.begin() + 79, f.end()), (Bytes { 0x01, 0x7F, 0x38, 0xF7 }));

    const auto r = packet (0, ramp.data());
    EXPECT_EQ (Bytes (r.begin() + 7, r.begin() + 15), (Bytes { 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06 }));
    // The ramp has no top bits, so the checksum is 0 + 1 + ... + 63 = 2016, and 2016 mod 128 = 96
    // = 0x60.
    EXPECT_EQ (r[81], 0x60);

    std::vector<juce::uint8> image (Vt9rEmulator::songBytes, 0);

    // Packets 127, 128 and 255 sit on both sides of the high-bit split of the packet number.
    for (auto [n, hi, lo] : { std::tuple { 127, 0x00, 0x7F }, std::tuple { 128, 0x01, 0x00 }, std::tuple { 255, 0x01, 0x7F } })
    {
        const auto p = packet (n, image.data());
        EXPECT_EQ (p[5], hi) << n;
        EXPECT_EQ (p[6], lo) << n;
    }
}

//==============================================================================
class EmulatorHappyPath : public EmulatorTest, public ::testing::WithParamInterface<int> {};

TEST_P (EmulatorHappyPath, StoresTheDecodedSongInTheChosenSlotAndReportsEachStep)
{
    const int slot = GetParam();
    // The observer is called from the emulator's thread, so observed needs its own lock.
    std::mutex linesMutex;
    juce::StringArray observed;
    emulator.setObserver ([&] (const juce::String& line) {
        const std::lock_guard<std::mutex> sl (linesMutex);
        observed.add (line);
    });

    program.send (attach);
    program.startTransfer (slot);
    program.sendPackets (song, 0, 255);
    // Settling and finding nothing confirms exactly one answer per packet.
    ASSERT_TRUE (program.nothingArrived()) << "one answer per packet, nothing more";

    ASSERT_TRUE (emulator.hasSong (slot));
    const auto stored = emulator.getSlot (slot);
    // The whole slot is compared, including the 0xFF fill past the 5000 song bytes.
    EXPECT_TRUE (std::equal (stored.begin(), stored.end(), song.begin()));

    for (int other = 0; other < Vt9rEmulator::slotCount; ++other)
        EXPECT_TRUE (other == slot || slotIsEmpty (other)) << "slot " << other;

    const auto c = emulator.getCounters();
    EXPECT_EQ (c.attachMessages, 1);
    EXPECT_EQ (c.updateRequests, 1);
    EXPECT_EQ (c.songSelectReplies, 1);
    EXPECT_EQ (c.dataStartReplies, 1);
    EXPECT_EQ (c.packetsReceived, 256);
    EXPECT_EQ (c.packetsAccepted, 256);
    EXPECT_EQ (c.errors, 0);
    EXPECT_EQ (c.songsStored, 1);
    // The attach message gets no answer; startTransfer gets three answers and each packet gets one
    // status.
    EXPECT_EQ (c.messagesSent, 3 + 256);

    // Slot 0 is named SONG 01, so the slot number is shown one-based and two digits wide.
    const auto name = "SONG 0" + juce::String (slot + 1);
    juce::StringArray expected { "attach message received",
                                 "update request received; asking for the song slot",
                                 "slot " + name + " selected; asking to start the data",
                                 "data start for " + name + "; asking for packet 0" };

    // A progress line comes every 32 packets, after packets 31, 63, ..., 255: eight lines.
    for (int n = 31; n < 256; n += 32)
        expected.add ("packet " + juce::String (n) + " received (" + juce::String (n + 1) + " of 256)");

    // Worked out apart from the emulator's own CRC code: zlib's crc32 over
    // makeSong()'s 16384 bytes (python3 -c 'import zlib; ...').
    expected.add ("song stored in " + name + ": 5000 bytes, CRC-32 0xB49FAEAD");

    // getLog and the observer must agree line for line.
    EXPECT_EQ (emulator.getLog(), expected);
    const std::lock_guard<std::mutex> sl (linesMutex);
    EXPECT_EQ (observed, expected) << "the observer sees the same lines, in order";
}

// The name generator gives test names Song01 to Song03.
INSTANTIATE_TEST_SUITE_P (Slots, EmulatorHappyPath, ::testing::Values (0, 1, 2),
                          [] (const auto& p) { return "Song0" + std::to_string (p.param + 1); });

TEST_F (EmulatorTest, TheLogKeepsOnlyItsNewestLines)
{
    emulator.setLogLimit (5);
    program.send (attach);

    // Four transfers log far more than five lines, but after each one only the newest five remain,
    // ending with the last progress line and the stored line.
    for (int slot : { 0, 1, 2, 0 })
    {
        program.startTransfer (slot);
        program.sendPackets (song, 0, 255);
        const auto log = emulator.getLog();
        ASSERT_EQ (log.size(), 5) << "however many transfers ran";
        EXPECT_EQ (log[3], "packet 255 received (256 of 256)");
        EXPECT_TRUE (log[4].startsWith ("song stored in SONG 0" + juce::String (slot + 1))) << log[4];
    }

    // Lowering the limit trims at once to the newest line, which is from the last transfer, to
    // slot 0.
    emulator.setLogLimit (1);
    EXPECT_EQ (emulator.getLog().size(), 1);
    EXPECT_TRUE (emulator.getLog()[0].startsWith ("song stored in SONG 01"));
}

TEST_F (EmulatorTest, ASecondSongReplacesOnlyItsOwnSlot)
{
    auto second = song;
    // Reversing the first 3000 bytes changes the content but not the length, and puts no 0xFF
    // inside the song.
    std::reverse (second.begin(), second.begin() + 3000);

    program.startTransfer (1);
    program.sendPackets (song, 0, 255);
    program.startTransfer (2);
    program.sendPackets (second, 0, 255);
    program.startTransfer (1);
    program.sendPackets (second, 0, 255);

    // Slot 1 was overwritten by the third transfer, slot 2 holds the second song, and slot 0 was
    // never used.
    const auto one = emulator.getSlot (1), two = emulator.getSlot (2);
    EXPECT_TRUE (std::equal (one.begin(), one.end(), second.begin()));
    EXPECT_TRUE (std::equal (two.begin(), two.end(), second.begin()));
    EXPECT_TRUE (slotIsEmpty (0));
    EXPECT_EQ (emulator.getCounters().songsStored, 3);
}

//==============================================================================
// The unit's own checks: each bad message is answered with its status code and
// ends the transfer, so a following packet is not answered.
struct CheckCase
{
    const char* name;
    // Runs the lead-up and sends the bad message without reading its answer, which the test then
    // reads.
    std::function<void (ProgramDouble&, const std::vector<juce::uint8>&)> leadUpAndSendBad;
    int expectedCode;
};

class EmulatorChecks : public EmulatorTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P (EmulatorChecks, AnswersTheBadMessageWithItsCodeAndEndsTheTransfer)
{
    // The lead-up's own answers are consumed by exchange and sendPackets, so the next answer is
    // the one to the bad message.
    GetParam().leadUpAndSendBad (program, song);
    EXPECT_EQ (program.next(), status (GetParam().expectedCode));

    // The count is read after the error answer, so only the stray packet's error is measured.
    const auto errorsBefore = emulator.getCounters().errors;
    program.send (packet (0, song.data()));
    EXPECT_TRUE (program.nothingArrived()) << "a packet after the error must not be answered";
    EXPECT_EQ (emulator.getCounters().errors, errorsBefore + 1) << "the stray packet is an error";
    // No transfer reached its end, so no slot may hold a song.
    EXPECT_FALSE (emulator.hasSong (0) || emulator.hasSong (1) || emulator.hasSong (2));
}

Bytes withChecksum (Bytes p, int delta)
{
    // Index 81 is the checksum; masking keeps it seven bits, so a delta of 64 flips only bit 6.
    p[81] = (juce::uint8) ((p[81] + delta) & 0x7F);
    return p;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, EmulatorChecks,
    ::testing::Values (
        CheckCase { "SkippedPacket", [] (auto& p, auto& s) { p.startTransfer (0); p.sendPackets (s, 0, 9); p.send (packet (11, s.data())); }, 5 },
        CheckCase { "RepeatedPacket", [] (auto& p, auto& s) { p.startTransfer (0); p.sendPackets (s, 0, 9); p.send (packet (9, s.data())); }, 5 },
        CheckCase { "PacketNumberHighByteLost", [] (auto& p, auto& s) {
                        p.startTransfer (0);
                        p.sendPackets (s, 0, 127);
                        auto bad = packet (128, s.data());
                        // The checksum leaves out the header, so only the packet number check can
                        // catch this.
                        bad[5] = 0; // reads as packet 0
                        p.send (bad);
                    }, 5 },
        CheckCase { "ChecksumOffByOne", [] (auto& p, auto& s) { p.startTransfer (2); p.sendPackets (s, 0, 40); p.send (withChecksum (packet (41, s.data()), 1)); }, 6 },
        CheckCase { "ChecksumOfLastPacket", [] (auto& p, auto& s) { p.startTransfer (1); p.sendPackets (s, 0, 254); p.send (withChecksum (packet (255, s.data()), 64)); }, 6 },
        CheckCase { "ShortPacket", [] (auto& p, auto& s) {
                        p.startTransfer (0);
                        auto bad = packet (0, s.data());
                        // Dropping one byte leaves an 82-byte packet, which is answered with
                        // status 3.
                        bad.erase (bad.begin() + 80);
                        p.send (bad);
                    }, 3 },
        CheckCase { "SlotOutOfRange", [] (auto& p, auto&) { p.exchange (updateRequest, songSelectRequest); p.send (songSelectReply (3)); }, 4 },
        CheckCase { "DataStartForAnotherSlot", [] (auto& p, auto&) {
                        p.exchange (updateRequest, songSelectRequest);
                        p.exchange (songSelectReply (0), dataStartRequest);
                        // The reply names slot 1 after slot 0 was selected.
                        p.send (dataStartReply (1));
                    }, 4 },
        CheckCase { "MalformedDataStartReply", [] (auto& p, auto&) {
                        p.exchange (updateRequest, songSelectRequest);
                        p.exchange (songSelectReply (0), dataStartRequest);
                        auto bad = dataStartReply (0);
                        bad[8] = 0x7E;
                        p.send (bad);
                    }, 3 },
        CheckCase { "UpdateRequestForAnotherProduct", [] (auto& p, auto&) { p.send ({ 0xF0, 0x42, 0x23, 0x73, 0x00, 0x21, 0xF7 }); }, 1 }),
    [] (const auto& p) { return std::string (p.param.name); });

// Non-SysEx and other devices' SysEx are ignored without counting; protocol messages out of turn
// are counted as errors; neither kind is answered.
TEST_F (EmulatorTest, IgnoresMessagesThatAreNotForItOrOutOfTurn)
{
    struct Case { const char* name; Bytes wire; bool isError; };
    const Case cases[] = {
        { "note on", { 0x90, 0x3C, 0x64 }, false },
        { "another device's SysEx", { 0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7 }, false },
        { "song select reply not asked for", songSelectReply (0), true },
        { "data start reply not asked for", dataStartReply (0), true },
        { "packet outside a transfer", packet (0, song.data()), true },
        { "the unit's own request echoed back", songSelectRequest, true },
    };

    for (auto& c : cases)
    {
        const auto errorsBefore = emulator.getCounters().errors;
        program.send (c.wire);
        EXPECT_TRUE (program.nothingArrived()) << c.name;
        EXPECT_EQ (emulator.getCounters().errors, errorsBefore + (c.isError ? 1 : 0)) << c.name;
    }

    // The errors did not leave the unit stuck: a full opening of a transfer still works.
    program.startTransfer (0); // still ready for a transfer
}

// An update request in mid-transfer drops the 21 packets so far; slot 0 is never written.
TEST_F (EmulatorTest, ANewUpdateRequestDuringATransferStartsOver)
{
    program.startTransfer (0);
    program.sendPackets (song, 0, 20);
    program.startTransfer (2);
    program.sendPackets (song, 0, 255);

    EXPECT_TRUE (emulator.hasSong (2));
    EXPECT_FALSE (emulator.hasSong (0));
}

//==============================================================================
// Injected faults.
struct StatusFaultCase
{
    const char* name;
    int packet;
    int code;
};

class EmulatorStatusFault : public EmulatorTest, public ::testing::WithParamInterface<StatusFaultCase> {};

TEST_P (EmulatorStatusFault, ReplacesTheAnswerToItsPacketOnceAndEndsTheTransfer)
{
    const auto [name, at, code] = GetParam();
    emulator.addFault (Vt9rEmulator::Fault::status (at, code));

    // At data start the fault replaces the status 0 answer to the data start reply.
    if (at == Vt9rEmulator::Fault::atDataStart)
    {
        program.exchange (updateRequest, songSelectRequest);
        program.exchange (songSelectReply (1), dataStartRequest);
        program.exchange (dataStartReply (1), status (code));
    }
    else
    {
        program.startTransfer (1);
        // When at is 0 the range is 0 to -1 and no packet is sent before the faulty one.
        program.sendPackets (song, 0, at - 1);
        program.exchange (packet (at, song.data()), status (code));
    }

    // The modulo keeps the packet number in range when at is 255.
    program.send (packet ((at + 1) % 256, song.data()));
    EXPECT_TRUE (program.nothingArrived()) << "the transfer must have ended";
    EXPECT_FALSE (emulator.hasSong (1));

    // The fault fired once: the next transfer goes through.
    program.startTransfer (1);
    program.sendPackets (song, 0, 255);
    EXPECT_TRUE (emulator.hasSong (1));
}

// Codes 1 to 11 and the highest, 127, are spread over packets 0, 127, 128, 255 and data start.
INSTANTIATE_TEST_SUITE_P (
    Cases, EmulatorStatusFault,
    ::testing::Values (StatusFaultCase { "ProductIdAtFirstPacket", 0, 1 },
                       StatusFaultCase { "CodeWithoutText2", 7, 2 },
                       StatusFaultCase { "FormatAt100", 100, 3 },
                       StatusFaultCase { "SlotAt1", 1, 4 },
                       StatusFaultCase { "PacketNumberAt127", 127, 5 },
                       StatusFaultCase { "ChecksumAt40", 40, 6 },
                       StatusFaultCase { "TimeoutAtDataStart", Vt9rEmulator::Fault::atDataStart, 7 },
                       StatusFaultCase { "CodeWithoutText8", 128, 8 },
                       StatusFaultCase { "FlashWriteAtLastPacket", 255, 9 },
                       StatusFaultCase { "UserAbortAt200", 200, 10 },
                       StatusFaultCase { "CodeWithoutText11", 3, 11 },
                       StatusFaultCase { "HighestCode127", 64, 127 }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (EmulatorTest, StopAnsweringFaultSilencesTheUnitUntilToldOtherwise)
{
    // From packet 30 on, the unit hears messages and counts them but sends nothing.
    emulator.addFault (Vt9rEmulator::Fault::stopAnswering (30));
    program.startTransfer (0);
    program.sendPackets (song, 0, 29);

    program.send (packet (30, song.data()));
    EXPECT_TRUE (program.nothingArrived());
    program.send (updateRequest);
    EXPECT_TRUE (program.nothingArrived());
    // Packets 0 to 30 were all received, the last one unanswered.
    EXPECT_EQ (emulator.getCounters().packetsReceived, 31);
    // One update request came from startTransfer and one after the silence.
    EXPECT_EQ (emulator.getCounters().updateRequests, 2) << "heard but not answered";

    emulator.setAnswering (true);
    program.startTransfer (0);
    program.sendPackets (song, 0, 255);
    EXPECT_TRUE (emulator.hasSong (0));
}

TEST_F (EmulatorTest, RestartFaultAsksForTheDataAgainAndTheTransferBeginsAtPacketZero)
{
    // Instead of a status, packet 99 is answered with a new data start request.
    emulator.addFault (Vt9rEmulator::Fault::restart (99));
    program.startTransfer (2);
    program.sendPackets (song, 0, 98);
    program.exchange (packet (99, song.data()), dataStartRequest);

    // Packets are not taken until a new data start reply is received.
    program.send (packet (100, song.data()));
    EXPECT_TRUE (program.nothingArrived()) << "packets wait for the new data start reply";

    // After the reply, the transfer starts over at packet 0, so all 256 packets are sent again.
    program.exchange (dataStartReply (2), status (0));
    program.sendPackets (song, 0, 255);
    EXPECT_TRUE (emulator.hasSong (2));
    const auto stored = emulator.getSlot (2);
    EXPECT_TRUE (std::equal (stored.begin(), stored.end(), song.begin()));
}

TEST_F (EmulatorTest, ExtraMessageFaultSendsItBeforeTheNormalAnswer)
{
    // Any message can be injected; this one has the shape of a song select reply.
    const Bytes other { 0xF0, 0x42, 0x23, 0x73, 0x02, 0x01, 0xF7 };
    emulator.addFault (Vt9rEmulator::Fault::extraMessage (5, toMessage (other)));
    program.startTransfer (0);
    program.sendPackets (song, 0, 4);

    program.send (packet (5, song.data()));
    EXPECT_EQ (program.next(), other);
    EXPECT_EQ (program.next(), status (0));
    program.sendPackets (song, 6, 255);
    EXPECT_TRUE (emulator.hasSong (0));
}

TEST_F (EmulatorTest, SendToProgramGoesOutInOrderFromTheEmulatorsThread)
{
    const Bytes first { 0xF0, 0x42, 0x23, 0x73, 0x02, 0x01, 0xF7 };
    const Bytes second { 0xF0, 0x42, 0x23, 0x73, 0x05, 0x00, 0xF7 };

    // Both messages are queued for the emulator's thread and go out in call order.
    emulator.sendToProgram (toMessage (first));
    emulator.sendToProgram (toMessage (second));

    EXPECT_EQ (program.next(), first);
    EXPECT_EQ (program.next(), second);
    // The count follows the send, which the program may see first.
    ASSERT_TRUE (emulator.waitUntilIdle (std::chrono::seconds (5)));
    EXPECT_EQ (emulator.getCounters().messagesSent, 2);
}

TEST_F (EmulatorTest, ReplyTimeoutEndsATransferThatStalls)
{
    // With a 50 ms limit and no packet 3 sent, the unit answers status 7 by itself.
    emulator.setReplyTimeout (50ms);
    program.startTransfer (0);
    program.sendPackets (song, 0, 2);

    EXPECT_EQ (program.next(), status (7));
    program.send (packet (3, song.data()));
    EXPECT_TRUE (program.nothingArrived());

    // After the transfer ends no timer runs, so 200 ms, four times the limit, brings nothing.
    EXPECT_EQ (program.next (200ms), std::nullopt) << "an idle unit does not time out";
}

// Handling and answering run on the emulator's own thread, never inside the
// program's send, also when the program sends from its input callback.
TEST (EmulatorThreads, HandlesAndAnswersOnItsOwnThread)
{
    midi::InProcessMidiSystem system;
    Vt9rEmulator emulator (system);
    std::mutex idsMutex;
    std::set<std::thread::id> emulatorThreads;
    // Any thread that reports a log line is recorded; only the emulator's should appear.
    emulator.setObserver ([&] (const juce::String&) {
        const std::lock_guard<std::mutex> sl (idsMutex);
        emulatorThreads.insert (std::this_thread::get_id());
    });

    struct Program : juce::MidiInputCallback
    {
        std::unique_ptr<midi::MidiOutputPort> output;
        // Atomic because the callback increments it while the test thread polls it.
        std::atomic<int> answers { 0 };
        std::thread::id deliveryThread;

        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override
        {
            deliveryThread = std::this_thread::get_id();

            // Answer the unit from inside the callback, as the program does.
            if (answers + 1 < 50)
                output->sendMessageNow (toMessage (updateRequest));

            ++answers;
        }
    } callback;

    callback.output = system.openOutput (emulator.getOutputIdentifier());
    auto input = system.openInput (emulator.getInputIdentifier(), callback);
    input->start();

    test::finishWithin ("a ping-pong of 50 answers", [&] {
        callback.output->sendMessageNow (toMessage (updateRequest));

        while (callback.answers < 50)
            std::this_thread::sleep_for (1ms);
    });

    // Delivery stops before deliveryThread is read, so the callback no longer writes it.
    input->stop();
    ASSERT_TRUE (emulator.waitUntilIdle (hangLimit));
    const std::lock_guard<std::mutex> sl (idsMutex);
    // One thread ran every handling, and it was neither the test thread nor the delivery thread.
    EXPECT_EQ (emulatorThreads.size(), 1u);
    EXPECT_EQ (emulatorThreads.count (std::this_thread::get_id()), 0u);
    EXPECT_EQ (emulatorThreads.count (callback.deliveryThread), 0u);
    EXPECT_EQ (emulator.getCounters().updateRequests, 50);
}

//==============================================================================
TEST (EmulatorTiming, WireTimeIsTenBitsPerByteAt31250Baud)
{
    // Ten bits per byte at 31250 baud is 320 µs per byte, so 7 bytes take 2240 µs.
    struct Case { const char* message; int bytes; long long microseconds; };
    const Case cases[] = {
        { "status", 7, 2240 },
        { "attach", 9, 2880 },
        { "data start reply", 10, 3200 },
        { "data packet", 83, 26560 },
        { "nothing", 0, 0 },
    };

    for (auto& c : cases)
        EXPECT_EQ (Vt9rEmulator::wireTime (c.bytes).count(), c.microseconds) << c.message;

    // 26560 µs × 256 = 6799360 µs; a static_assert needs wireTime to be constexpr.
    static_assert (Vt9rEmulator::wireTime (83).count() * 256 == 6799360, "a whole song's packets: 6.8 s on the wire");
}

// The cable model delays each answer by the bytes both ways; immediate answers
// have no such floor. Only the lower bound is checked: it is the model, not speed.
TEST (EmulatorTiming, CableModelAnswersNoSoonerThanTheBytesTakeBothWays)
{
    midi::InProcessMidiSystem system;
    Vt9rEmulator emulator (system);
    ProgramDouble program (system, emulator);
    const auto song = makeSong();

    emulator.setTiming (Vt9rEmulator::Timing::midiCable);
    program.startTransfer (0);

    const auto sent = std::chrono::steady_clock::now();
    program.send (packet (0, song.data()));
    ASSERT_EQ (program.next(), status (0));
    const auto took = std::chrono::steady_clock::now() - sent;

    // The floor is the 83-byte packet in and the 7-byte status out: 26560 + 2240 = 28800 µs.
    EXPECT_GE (took, Vt9rEmulator::wireTime (83) + Vt9rEmulator::wireTime (7));
}

TEST (EmulatorLifetime, DestroyingTheEmulatorMidTransferUnplugsItPromptly)
{
    midi::InProcessMidiSystem system;
    // Held by pointer so that it can be destroyed while program still has its ports open.
    auto emulator = std::make_unique<Vt9rEmulator> (system);
    ProgramDouble program (system, *emulator);
    const auto song = makeSong();

    emulator->setTiming (Vt9rEmulator::Timing::midiCable);
    program.startTransfer (0);

    // No answers are read, so the emulator is still busy with cable delays when it is destroyed.
    for (int n = 0; n < 5; ++n)
        program.send (packet (n, song.data())); // queued, each waiting on the cable

    test::finishWithin ("destroying the emulator", [&] { emulator.reset(); });

    // Destroying the emulator removes its devices from the system.
    EXPECT_TRUE (system.getInputDevices().isEmpty());
    EXPECT_TRUE (system.getOutputDevices().isEmpty());
    program.send (packet (5, song.data())); // the open port now carries nothing
}

TEST (EmulatorChecksums, SongLengthAndCrcOfKnownData)
{
    const juce::uint8 check[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
    EXPECT_EQ (Vt9rEmulator::crc32 (check, 9), 0xCBF43926u) << "the CRC-32 check value";
    // An empty buffer gives a CRC of 0.
    EXPECT_EQ (Vt9rEmulator::crc32 (check, 0), 0u);

    const juce::uint8 tail[] = { 0x10, 0xFF, 0x20, 0xFF, 0xFF };
    // songLength is the index just past the last byte that is not 0xFF: 0x20 at index 2 gives 3;
    // within the first two bytes it is 1; all fill gives 0.
    EXPECT_EQ (Vt9rEmulator::songLength (tail, 5), 3);
    EXPECT_EQ (Vt9rEmulator::songLength (tail, 2), 1);
    const juce::uint8 allFill[] = { 0xFF, 0xFF };
    EXPECT_EQ (Vt9rEmulator::songLength (allFill, 2), 0);
}

TEST (EmulatedMidiSystem, OffersTheEmulatorAsItsOnlyDevicesAndReportsToTheObserver)
{
    std::mutex linesMutex;
    juce::StringArray lines;
    // The system owns its emulator and sends each log line to this callback.
    EmulatedMidiSystem system ([&] (const juce::String& line) {
        const std::lock_guard<std::mutex> sl (linesMutex);
        lines.add (line);
    });

    const auto inputs = system.getInputDevices();
    const auto outputs = system.getOutputDevices();
    ASSERT_EQ (inputs.size(), 1);
    ASSERT_EQ (outputs.size(), 1);
    EXPECT_EQ (inputs[0].name, "VT9R Emulator");
    EXPECT_EQ (outputs[0].name, "VT9R Emulator");
    EXPECT_EQ (inputs[0].identifier, system.getEmulator().getInputIdentifier());

    auto output = system.openOutput (outputs[0].identifier);
    ASSERT_NE (output, nullptr);
    output->sendMessageNow (toMessage (attach));
    // The observer runs on the emulator's thread, so the lines are read only after it is idle.
    ASSERT_TRUE (system.getEmulator().waitUntilIdle (hangLimit));

    const std::lock_guard<std::mutex> sl (linesMutex);
    EXPECT_EQ (lines, juce::StringArray ({ "attach message received" }));
}

} // namespace
} // namespace tunewright::emulator
