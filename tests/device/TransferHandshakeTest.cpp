// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TransferHandshake.h"
#include "MessageBytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace tunewright::device
{
namespace
{
using test::Bytes;
using test::messageOf;

// Every packet different, so a wrong or repeated packet shows.
const tunewright::song::PacketImage& testPacketImage()
{
    // Built once and shared for the whole run. Each 81-byte packet starts 42 23 73 06 and then
    // carries n as high and low 7-bit bytes, for example 200 as 01 48. The rest is (n * 5 + i) &
    // 0x7f, which shifts from packet to packet.
    static const tunewright::song::PacketImage image = [] {
        tunewright::song::PacketImage bytes {};
        for (int n = 0; n < 256; ++n)
        {
            auto* p = bytes.data() + 81 * n;
            const std::uint8_t header[] = { 0x42, 0x23, 0x73, 0x06, static_cast<std::uint8_t> (n >> 7),
                                            static_cast<std::uint8_t> (n & 0x7f) };
            std::copy (std::begin (header), std::end (header), p);
            for (int i = 6; i < 81; ++i)
                p[i] = static_cast<std::uint8_t> ((n * 5 + i) & 0x7f);
        }
        return bytes;
    }();
    return image;
}

// Lowercase, space-separated hex, the same form FakeHost records, so expected and recorded sends
// compare as strings.
std::string hex (const std::uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < size; ++i)
    {
        if (i > 0)
            s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 0xf];
    }
    return s;
}

// Events as readable strings; blanks in status texts stay visible between the brackets.
std::string sent (const Bytes& wire) { return "send " + hex (wire.data(), wire.size()); }
std::string status (const std::string& text) { return "status [" + text + "]"; }
const std::string pause10 = "pause 10";

// The recorded form of packet n going out: F0, the packet's 81 bytes from the test image, then F7.
std::string sentPacket (int n)
{
    Bytes wire { 0xf0 };
    const auto* p = testPacketImage().data() + 81 * n;
    wire.insert (wire.end(), p, p + 81);
    wire.push_back (0xf7);
    return sent (wire);
}

// Each host call is recorded as one readable string in call order, so a test compares the whole
// sequence in a single check.
class FakeHost : public HandshakeHost
{
public:
    bool outputOpen = true;
    int slotItemId = 0;
    std::vector<std::string> events;

    // With the output closed it records nothing and returns false, letting the tests see how the
    // handshake reacts to a failed send.
    bool send (const juce::MidiMessage& message) override
    {
        if (! outputOpen)
            return false;
        events.push_back ("send " + hex (message.getRawData(), static_cast<size_t> (message.getRawDataSize())));
        return true;
    }
    void setStatusText (const juce::String& text) override { events.push_back (status (text.toStdString())); }
    // Item id 0 gives -1, and id 4 gives 3, which the handshake refuses like no slot; ids 1 to 3
    // give slots 0 to 2.
    int chosenSlot() override { return slotItemId - 1; } // as the panel's list: id 0 is none
    const tunewright::song::PacketImage& packetImage() override { return testPacketImage(); }
    void pause (int milliseconds) override { events.push_back ("pause " + std::to_string (milliseconds)); }

    // Kept apart from `events`, so the wire and text sequences read as before.
    std::vector<std::string> transfer;
    void transferEvent (const TransferEvent& e) override
    {
        // Indexed by the kind's integer value, so this order must follow the declaration order of
        // TransferEvent::Kind. The status code is appended only for deviceError.
        static const char* const names[] = { "started", "packet", "ack when done", "error", "send failed" };
        transfer.push_back (std::string (names[(int) e.kind]) + " " + std::to_string (e.packetsSent)
                            + (e.kind == TransferEvent::Kind::deviceError ? " code " + std::to_string (e.statusCode) : ""));
    }

    // Returns what was recorded and empties the list, so the next check sees only what followed.
    std::vector<std::string> take() { return std::exchange (events, {}); }
};

// The unit's requests and statuses as they arrive on the wire.
const Bytes songSelectRequest { 0xf0, 0x42, 0x23, 0x73, 0x01, 0xf7 };
const Bytes dataStartRequest { 0xf0, 0x42, 0x23, 0x73, 0x03, 0xf7 };
Bytes deviceStatus (std::uint8_t code) { return { 0xf0, 0x42, 0x23, 0x73, 0x05, code, 0xf7 }; }
const Bytes acknowledge = deviceStatus (0);

// The program's sends as FakeHost records them.
const std::string updateRequestSent = sent ({ 0xf0, 0x42, 0x23, 0x73, 0x00, 0x20, 0xf7 });
std::string songSelectReplySent (std::uint8_t slot) { return sent ({ 0xf0, 0x42, 0x23, 0x73, 0x02, slot, 0xf7 }); }
std::string dataStartReplySent (std::uint8_t slot)
{
    return sent ({ 0xf0, 0x42, 0x23, 0x73, 0x04, 0x00, slot, 0x7f, 0x7f, 0xf7 });
}

// The texts shown when no slot is chosen and when no output takes a send.
const std::string selectSong = status ("Error:Select SONG(1..3) ");
const std::string noOutput = status ("Error : No MIDI Out Device");

//==============================================================================
// One input against one state: the table of transitions.

struct TransitionCase
{
    const char* name;
    TransferState before;
    // The panel's item id; chosenSlot answers it minus one.
    int slotItemId;
    bool outputOpen;
    std::optional<Bytes> message; // none: "Update" pressed
    std::vector<std::string> events;
    TransferState after;
};

std::ostream& operator<< (std::ostream& os, const TransitionCase& c) { return os << c.name; }

class Transition : public ::testing::TestWithParam<TransitionCase>
{
};

// Builds a handshake on the row's state, feeds one input, then compares every host call and both
// state fields.
TEST_P (Transition, FromState)
{
    const auto& c = GetParam();
    FakeHost host;
    host.slotItemId = c.slotItemId;
    host.outputOpen = c.outputOpen;
    TransferState state = c.before;
    TransferHandshake handshake (host, state);

    if (c.message)
        handshake.handleIncoming (messageOf (*c.message));
    else
        handshake.updatePressed();

    EXPECT_EQ (host.events, c.events);
    EXPECT_EQ (state.transmitting, c.after.transmitting);
    EXPECT_EQ (state.packetsSent, c.after.packetsSent);
}

// States are named as transmitting flag and packetsSent. idleAfterLoad has all 256 packets counted
// while not transmitting.
constexpr TransferState idleAtStart { false, 0 };
constexpr TransferState idleAt41 { false, 41 };
constexpr TransferState idleAfterLoad { false, 256 };
constexpr TransferState sendingAt0 { true, 0 };
constexpr TransferState sendingAt40 { true, 40 };
constexpr TransferState finished { true, 256 };
// An empty optional stands for pressing Update rather than a received message.
const std::optional<Bytes> pressUpdate;

// The slot check runs before the output check. DataStart clears the box first and moves to Sending
// at 0 only once its reply went out. An acknowledgement always pauses first and sends a packet
// only while transmitting below 256. After the pause it shows the progress text, or noOutput when
// a packet's send fails. Any other status code stops transmitting and keeps packetsSent.
const TransitionCase transitionCases[] = {
    // "Update"
    { "UpdateWithoutSlot", idleAtStart, 0, true, pressUpdate, { selectSong }, idleAtStart },
    { "UpdateSendsOnlyTheRequest", idleAfterLoad, 2, true, pressUpdate, { updateRequestSent }, idleAfterLoad },
    { "UpdateDuringTransferChangesNothing", sendingAt40, 1, true, pressUpdate, { updateRequestSent }, sendingAt40 },
    { "UpdateWithoutOutput", idleAfterLoad, 3, false, pressUpdate, { noOutput }, idleAfterLoad },
    { "UpdateWithoutSlotOrOutput", idleAfterLoad, 0, false, pressUpdate, { selectSong }, idleAfterLoad },

    // SongSelectRequest: the reply carries item id - 1
    { "SongSelectSlot1", idleAfterLoad, 1, true, songSelectRequest, { songSelectReplySent (0) }, idleAfterLoad },
    { "SongSelectSlot2", sendingAt40, 2, true, songSelectRequest, { songSelectReplySent (1) }, sendingAt40 },
    { "SongSelectSlot3", finished, 3, true, songSelectRequest, { songSelectReplySent (2) }, finished },
    { "SongSelectWithoutSlot", idleAfterLoad, 0, true, songSelectRequest, { selectSong }, idleAfterLoad },
    { "SongSelectWithUnknownItemId", idleAfterLoad, 4, true, songSelectRequest, { selectSong }, idleAfterLoad },
    { "SongSelectWithoutOutput", idleAfterLoad, 1, false, songSelectRequest, { noOutput }, idleAfterLoad },

    // DataStartRequest: from any state to Sending at 0, box cleared first
    { "DataStartFromIdle", idleAfterLoad, 1, true, dataStartRequest, { status (""), dataStartReplySent (0) }, sendingAt0 },
    { "DataStartAfterError", idleAt41, 3, true, dataStartRequest, { status (""), dataStartReplySent (2) }, sendingAt0 },
    { "DataStartMidTransfer", sendingAt40, 2, true, dataStartRequest, { status (""), dataStartReplySent (1) }, sendingAt0 },
    { "DataStartWhenFinished", finished, 1, true, dataStartRequest, { status (""), dataStartReplySent (0) }, sendingAt0 },
    { "DataStartWithoutSlot", idleAt41, 0, true, dataStartRequest, { selectSong }, idleAt41 },
    { "DataStartWithoutSlotMidTransfer", sendingAt40, 0, true, dataStartRequest, { selectSong }, sendingAt40 },
    { "DataStartWithoutOutput", idleAt41, 1, false, dataStartRequest, { status (""), noOutput }, idleAt41 },

    // DeviceStatus 0: pause, then a packet only in Sending, then the progress text
    { "AckSendsFirstPacket", sendingAt0, 1, true, acknowledge, { pause10, sentPacket (0), status ("Transmit...") }, { true, 1 } },
    { "AckSendsPacket8", { true, 8 }, 1, true, acknowledge, { pause10, sentPacket (8), status ("Transmit ..") }, { true, 9 } },
    { "AckSendsPacket128", { true, 128 }, 1, true, acknowledge, { pause10, sentPacket (128), status ("Transmit. .") }, { true, 129 } },
    { "AckSendsLastPacket", { true, 255 }, 1, true, acknowledge, { pause10, sentPacket (255), status ("Completed!") }, finished },
    { "AckNeedsNoSlot", sendingAt40, 0, true, acknowledge, { pause10, sentPacket (40), status ("Transmit...") }, { true, 41 } },
    { "AckWhenFinished", finished, 1, true, acknowledge, { pause10, status ("Completed!") }, finished },
    { "AckAtStart", idleAtStart, 1, true, acknowledge, { pause10, status ("Transmit ..") }, idleAtStart },
    { "AckAfterError", idleAt41, 1, true, acknowledge, { pause10, status ("Transmit...") }, idleAt41 },
    { "AckAfterLoad", idleAfterLoad, 1, true, acknowledge, { pause10, status ("Completed!") }, idleAfterLoad },
    { "AckWithoutOutput", sendingAt40, 1, false, acknowledge, { pause10, noOutput }, sendingAt40 },
    { "AckWithoutOutputWhenIdle", idleAt41, 1, false, acknowledge, { pause10, status ("Transmit...") }, idleAt41 },

    // Any other code: Idle, packetsSent kept, the code's text or an empty box
    { "ChecksumError", { true, 41 }, 1, true, deviceStatus (6), { status ("CheckSum Error!") }, idleAt41 },
    { "ProductError", sendingAt0, 1, true, deviceStatus (1), { status ("ProdID Error!") }, idleAtStart },
    { "TimeoutWhenFinished", finished, 1, true, deviceStatus (7), { status ("Timeout Error!") }, idleAfterLoad },
    { "AbortWhenIdle", idleAt41, 1, true, deviceStatus (10), { status ("Aborted by User.") }, idleAt41 },
    { "ErrorNeedsNoOutput", sendingAt40, 1, false, deviceStatus (5), { status ("Packet No. Error!") }, { false, 40 } },
    { "Code2ClearsBox", sendingAt40, 1, true, deviceStatus (2), { status ("") }, { false, 40 } },
    { "Code8ClearsBox", sendingAt40, 1, true, deviceStatus (8), { status ("") }, { false, 40 } },
    { "Code11ClearsBox", sendingAt40, 1, true, deviceStatus (11), { status ("") }, { false, 40 } },
    { "Code127ClearsBox", sendingAt40, 1, true, deviceStatus (0x7f), { status ("") }, { false, 40 } },
    { "StatusF7ClearsBox", sendingAt40, 1, true, { { 0xf0, 0x42, 0x23, 0x73, 0x05, 0xf7 } }, { status ("") }, { false, 40 } },

    // Other device messages are shown, nothing else changes
    { "OtherDeviceMessage", sendingAt40, 1, true, { { 0xf0, 0x42, 0x23, 0x73, 0x02, 0x01, 0xf7 } }, { status ("42 23 73 02 01") }, sendingAt40 },
    { "OtherFunctionF7", finished, 0, false, { { 0xf0, 0x42, 0x23, 0x73, 0xf7 } }, { status ("42 23 73") }, finished },

    // Not device messages leave no trace
    { "AttachMessageEchoed", sendingAt40, 1, true, { { 0xf0, 0x42, 0x30, 0x73, 0x20, 0x4e, 0x40, 0x00, 0xf7 } }, {}, sendingAt40 },
    { "NoteOn", sendingAt40, 1, true, { { 0x90, 0x3c, 0x64 } }, {}, sendingAt40 },
    { "AckCutBeforeCode", sendingAt40, 1, true, { { 0xf0, 0x42, 0x23, 0x73, 0x05 } }, {}, sendingAt40 },
};

// Instances are named after the rows, so a failure names the transition.
INSTANTIATE_TEST_SUITE_P (TransferHandshake, Transition, ::testing::ValuesIn (transitionCases),
                          [] (const auto& param) { return std::string (param.param.name); });

//==============================================================================
// Sequences

struct Session
{
    // host and state are declared before handshake, so member order constructs them first and the
    // handshake's references point at live objects.
    FakeHost host;
    TransferState state;
    TransferHandshake handshake { host, state };

    void receive (const Bytes& bytes) { handshake.handleIncoming (messageOf (bytes)); }
};

// Update, SongSelect and DataStart, then 256 acknowledgements, each expected to give a pause,
// packet n and a text. Only the first nine texts are compared exactly, and the last must be
// "Completed!".
TEST (TransferSequence, WholeUpdateSendsEveryPacketOnceInOrder)
{
    Session s;
    s.state = idleAfterLoad;
    s.host.slotItemId = 2;

    s.handshake.updatePressed();
    s.receive (songSelectRequest);
    s.receive (dataStartRequest);
    EXPECT_EQ (s.host.take(), (std::vector<std::string> { updateRequestSent, songSelectReplySent (1), status (""),
                                                           dataStartReplySent (1) }));

    const char* const firstNine[] = { "Transmit...", "Transmit...", "Transmit. .", "Transmit...", "Transmit...",
                                      "Transmit.. ", "Transmit...", "Transmit...", "Transmit .." };
    std::string lastText;
    for (int n = 0; n < 256; ++n)
    {
        SCOPED_TRACE ("acknowledgement " + std::to_string (n + 1));
        s.receive (acknowledge);
        const auto events = s.host.take();
        ASSERT_EQ (events.size(), 3u);
        EXPECT_EQ (events[0], pause10);
        EXPECT_EQ (events[1], sentPacket (n));
        lastText = events[2];
        if (n < 9)
        {
            EXPECT_EQ (events[2], status (firstNine[n]));
        }
    }
    EXPECT_EQ (lastText, status ("Completed!"));
    // Reaching 256 does not clear transmitting; only a device error does.
    EXPECT_TRUE (s.state.transmitting);
    EXPECT_EQ (s.state.packetsSent, 256);

    // The 256th packet already showed "Completed!"; a 257th acknowledgement sends nothing.
    s.receive (acknowledge);
    EXPECT_EQ (s.host.take(), (std::vector<std::string> { pause10, status ("Completed!") }));
}

TEST (TransferSequence, LastPacketShowsCompleted)
{
    Session s;
    // Starts two packets from the end to check the switch from the cycle text to "Completed!".
    s.state = { true, 254 };
    s.receive (acknowledge);
    s.receive (acknowledge);
    EXPECT_EQ (s.host.take(), (std::vector<std::string> { pause10, sentPacket (254), status ("Transmit. ."), pause10,
                                                           sentPacket (255), status ("Completed!") }));
}

TEST (TransferSequence, ErrorStopsUntilNewDataStartRequest)
{
    Session s;
    s.host.slotItemId = 1;
    s.receive (dataStartRequest);
    // 41 acknowledgements, packets 0 to 40, leave packetsSent at 41.
    for (int n = 0; n <= 40; ++n)
        s.receive (acknowledge);
    s.host.take();
    ASSERT_EQ (s.state.packetsSent, 41);

    s.receive (deviceStatus (6));
    s.receive (acknowledge);
    s.receive (acknowledge);
    // After the error, acknowledgements send nothing. They still show the text for 41, which is
    // dots since 41 mod 9 = 5.
    EXPECT_EQ (s.host.take(), (std::vector<std::string> { status ("CheckSum Error!"), pause10, status ("Transmit..."),
                                                           pause10, status ("Transmit...") }));

    s.receive (dataStartRequest);
    s.receive (acknowledge);
    // A new DataStartRequest restarts at packet 0 with the slot read again.
    EXPECT_EQ (s.host.take(), (std::vector<std::string> { status (""), dataStartReplySent (0), pause10, sentPacket (0),
                                                           status ("Transmit...") }));
}

TEST (TransferSequence, SecondDataStartRequestRestartsAtPacketZero)
{
    Session s;
    s.host.slotItemId = 3;
    s.receive (dataStartRequest);
    for (int n = 0; n < 100; ++n)
        s.receive (acknowledge);
    s.host.take();

    s.receive (dataStartRequest);
    s.receive (acknowledge);
    s.receive (acknowledge);
    // After 100 packets, a second request sends packet 0 again, not packet 100.
    EXPECT_EQ (s.host.take(), (std::vector<std::string> { status (""), dataStartReplySent (2), pause10, sentPacket (0),
                                                           status ("Transmit..."), pause10, sentPacket (1),
                                                           status ("Transmit...") }));
}

TEST (TransferSequence, LoadDuringTransferEndsItsSending)
{
    Session s;
    s.host.slotItemId = 1;
    s.receive (dataStartRequest);
    for (int n = 0; n < 10; ++n)
        s.receive (acknowledge);
    s.host.take();

    // Setting the count to 256 stops further packets while leaving transmitting set.
    s.state.packetsSent = 256; // what the packer leaves behind

    s.receive (acknowledge);
    EXPECT_EQ (s.host.take(), (std::vector<std::string> { pause10, status ("Completed!") }));
    EXPECT_TRUE (s.state.transmitting);
}

// Each reply takes the slot chosen at the moment it is built, not the one chosen when Update was
// pressed.
TEST (TransferSequence, RepliesCarryTheSlotChosenWhenEachIsBuilt)
{
    Session s;
    s.host.slotItemId = 1;
    s.handshake.updatePressed();
    s.host.slotItemId = 2;
    s.receive (songSelectRequest);
    s.host.slotItemId = 3;
    s.receive (dataStartRequest);
    EXPECT_EQ (s.host.take(), (std::vector<std::string> { updateRequestSent, songSelectReplySent (1), status (""),
                                                           dataStartReplySent (2) }));
}

TEST (TransferSequence, PacketThatFoundNoOutputGoesOutOnceAnOutputIsBack)
{
    Session s;
    s.host.slotItemId = 1;
    s.receive (dataStartRequest);
    s.receive (acknowledge);
    s.host.take();

    s.host.outputOpen = false;
    s.receive (acknowledge);
    s.host.outputOpen = true;
    s.receive (acknowledge);
    // The failed send leaves packetsSent at 1, so the next acknowledgement sends packet 1 again,
    // and the count ends at 2.
    EXPECT_EQ (s.host.take(), (std::vector<std::string> { pause10, noOutput, pause10, sentPacket (1),
                                                           status ("Transmit...") }));
    EXPECT_EQ (s.state.packetsSent, 2);
}

TEST (TransferSequence, DeviceAskingBeforeAnySlotGetsNoReply)
{
    Session s;
    s.receive (songSelectRequest);
    s.receive (dataStartRequest);
    s.receive (acknowledge);
    // Both requests are refused, so the state stays idle at 0. The acknowledgement only pauses and
    // shows the text for 0, which is "Transmit .." since 0 mod 9 = 0.
    EXPECT_EQ (s.host.take(), (std::vector<std::string> { selectSong, selectSong, pause10, status ("Transmit ..") }));
    EXPECT_FALSE (s.state.transmitting);
    EXPECT_EQ (s.state.packetsSent, 0);
}

} // namespace
} // namespace tunewright::device

namespace tunewright::device
{
namespace
{
// The typed events follow what happened, not the texts shown.
TEST (TransferEvents, TellStartPacketsConfirmationErrorsAndFailedSends)
{
    struct Case
    {
        const char* name;
        TransferState from;
        bool outputOpen;
        std::vector<Bytes> received;
        std::vector<std::string> expected;
    };
    // The numbers are packetsSent after the event: "started" carries 0 and "packet" carries the
    // count after the send. An acknowledgement with nothing to send gives "ack when done", even
    // while idle. A failed send carries the unchanged count, and a SongSelect request gives no
    // typed event.
    const Case cases[] = {
        { "start and first packets", { true, 256 }, true, { dataStartRequest, acknowledge, acknowledge },
          { "started 0", "packet 1", "packet 2" } },
        { "last packet, then the unit's confirmation", { true, 255 }, true, { acknowledge, acknowledge },
          { "packet 256", "ack when done 256" } },
        { "acknowledgement while idle", { false, 40 }, true, { acknowledge }, { "ack when done 40" } },
        { "device error", { true, 41 }, true, { deviceStatus (6) }, { "error 41 code 6" } },
        { "device error without text", { true, 3 }, true, { deviceStatus (2) }, { "error 3 code 2" } },
        { "no output for the packet", { true, 7 }, false, { acknowledge }, { "send failed 7" } },
        { "no output for the data start reply", { false, 256 }, false, { dataStartRequest }, { "send failed 256" } },
        { "song select request", { false, 0 }, true, { songSelectRequest }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh session per row, always with item id 1, so no row's events reach another.
        Session s;
        s.state = c.from;
        s.host.slotItemId = 1;
        s.host.outputOpen = c.outputOpen;
        for (const auto& m : c.received)
            s.receive (m);
        EXPECT_EQ (s.host.transfer, c.expected);
    }
}
} // namespace
} // namespace tunewright::device
