// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's MIDI path on the real ALSA sequencer, inside the test VM:
// client 14 "Midi Through" echoes what is written to a port to that port's
// readers; two virmidi cards stand for USB interfaces.
#include "device/DeviceMessages.h"
#include "midi/JuceMidiSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using tunewright::midi::JuceMidiSystem;
using tunewright::midi::MidiInputPort;
using tunewright::midi::MidiOutputPort;
using Bytes = std::vector<juce::uint8>;

Bytes bytesOf (const juce::MidiMessage& m) { return { m.getRawData(), m.getRawData() + m.getRawDataSize() }; }

juce::MidiMessage sysex (Bytes body) { return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size()); }

class Recorder : public juce::MidiInputCallback
{
public:
    // The framework's MIDI input thread.
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& m) override
    {
        {
            const std::lock_guard<std::mutex> sl (mutex);
            got.push_back (bytesOf (m));
        }
        changed.notify_all();
    }

    bool waitForCount (size_t n, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> sl (mutex);
        return changed.wait_for (sl, limit, [&] { return got.size() >= n; });
    }

    std::vector<Bytes> received()
    {
        const std::lock_guard<std::mutex> sl (mutex);
        return got;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> got;
};

juce::MidiDeviceInfo find (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name)
{
    for (auto& d : devices)
        if (d.name == name)
            return d;
    return {};
}

class AlsaMidi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        inputs = midi.getInputDevices();
        outputs = midi.getOutputDevices();
        if (inputs.isEmpty())
            GTEST_SKIP() << "no ALSA sequencer: these tests run in scripts/alsa-vm.sh";
    }

    JuceMidiSystem midi;
    juce::Array<juce::MidiDeviceInfo> inputs, outputs;
};

TEST_F (AlsaMidi, ListsTheThroughAndVirmidiPortsWithTheirIdentifiers)
{
    for (const auto* list : { &inputs, &outputs })
    {
        juce::StringArray seen;
        for (auto& d : *list)
            seen.add (d.name + " = " + d.identifier);
        SCOPED_TRACE (seen.joinIntoString (", ").toStdString());

        EXPECT_EQ (find (*list, "Midi Through Port-0").identifier, "14-0");
        EXPECT_EQ (find (*list, "Midi Through Port-1").identifier, "14-1");
        EXPECT_EQ (std::count_if (list->begin(), list->end(),
                                  [] (auto& d) { return d.name.startsWith ("VirMIDI"); }), 2);
    }
}

// Every port opens by its identifier and is the port it names: a message
// written to one through port comes back on that port only. (JUCE 7.0.6 fixed
// an off-by-one in the Linux port access; this shows 7.0.5's is not in this path.)
TEST_F (AlsaMidi, EveryPortOpensByIdentifierAndIsThePortItNames)
{
    std::map<juce::String, std::unique_ptr<Recorder>> recorders;
    std::vector<std::unique_ptr<MidiInputPort>> ports;

    for (auto& d : inputs)
    {
        auto& r = recorders[d.identifier];
        r = std::make_unique<Recorder>();
        auto port = midi.openInput (d.identifier, *r);
        ASSERT_NE (port, nullptr) << d.name;
        port->start();
        ports.push_back (std::move (port));
    }

    juce::uint8 tag = 0;
    for (auto& d : outputs)
    {
        auto out = midi.openOutput (d.identifier);
        ASSERT_NE (out, nullptr) << d.name;

        if (! d.name.startsWith ("Midi Through"))
            continue;

        const auto before = recorders[d.identifier]->received().size();
        const auto message = sysex ({ 0x7D, ++tag });
        out->sendMessageNow (message);
        ASSERT_TRUE (recorders[d.identifier]->waitForCount (before + 1, 2s)) << d.name << " did not echo to itself";
        EXPECT_EQ (recorders[d.identifier]->received().back(), bytesOf (message));
    }

    std::this_thread::sleep_for (200ms); // anything misrouted has arrived by now
    for (auto& [id, r] : recorders)
        EXPECT_EQ (r->received().size(), id.startsWith ("14-") ? 1u : 0u) << "input " << id;
}

// The user picks another input while an output is open: each newly started
// input must hear the device, however fast and often the choice changes.
TEST_F (AlsaMidi, EveryNewlyStartedInputReceivesWhileAnOutputIsOpen)
{
    const juce::String through[] = { find (inputs, "Midi Through Port-0").identifier,
                                     find (inputs, "Midi Through Port-1").identifier };
    std::unique_ptr<MidiOutputPort> senders[] = { midi.openOutput (through[0]), midi.openOutput (through[1]) };
    ASSERT_TRUE (senders[0] && senders[1]);

    Recorder recorder;
    std::unique_ptr<MidiInputPort> input;
    const int choices[] = { 0, 1, 0, 0, 1, 1, 0, 1, 0, 1 }; // switches and re-choices

    for (int i = 0; i < (int) std::size (choices); ++i)
    {
        const int c = choices[i];
        if (input != nullptr)
            input->stop();
        input.reset();
        input = midi.openInput (through[c], recorder);
        ASSERT_NE (input, nullptr);
        input->start();

        senders[c]->sendMessageNow (sysex ({ 0x42, 0x23, 0x73, 0x02, (juce::uint8) i }));
        EXPECT_TRUE (recorder.waitForCount ((size_t) i + 1, 2s)) << "choice " << i << " (port " << c << ") is deaf";
        if (recorder.received().size() < (size_t) i + 1)
            return;
    }
}

// JUCE 7.0.5's own inputs, without our keeper: the fault the ports work around.
// When this starts to fail, the framework is fixed and GatedInput.h can go.
TEST_F (AlsaMidi, FrameworkInputStartedRightAfterTheLastOneStoppedIsDeaf)
{
    const auto a = find (inputs, "Midi Through Port-0").identifier;
    const auto b = find (inputs, "Midi Through Port-1").identifier;
    auto sender = juce::MidiOutput::openDevice (b); // keeps the framework's client alive
    ASSERT_NE (sender, nullptr);
    Recorder recorder;

    auto first = juce::MidiInput::openDevice (a, &recorder);
    first->start();
    std::this_thread::sleep_for (50ms);
    first->stop();
    first.reset();

    auto second = juce::MidiInput::openDevice (b, &recorder);
    second->start();
    sender->sendMessageNow (sysex ({ 0x01 }));
    EXPECT_FALSE (recorder.waitForCount (1, 1s));
}

// A whole song's worth of packets at the real size reach the other side whole
// and in order, paced as the transfer paces them: the next once the last has
// arrived. (Sent back to back, most are lost: the framework's send does not
// wait when the sequencer's output pool is full, and drops the message.)
TEST_F (AlsaMidi, AllDataPacketsArriveByteExactInOrder)
{
    const auto id = find (inputs, "Midi Through Port-0").identifier;
    Recorder recorder;
    auto input = midi.openInput (id, recorder);
    auto output = midi.openOutput (id);
    ASSERT_TRUE (input && output);
    input->start();

    tunewright::song::PacketImage image;
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = (juce::uint8) ((i * 7 + i / 81) & 0x7F);

    std::vector<Bytes> sent;
    for (int n = 0; n < tunewright::song::packetCount; ++n)
    {
        const auto message = tunewright::device::toSysEx (tunewright::device::dataPacket (image.data(), n));
        ASSERT_EQ (message.getRawDataSize(), 83);
        sent.push_back (bytesOf (message));
        output->sendMessageNow (message);
        ASSERT_TRUE (recorder.waitForCount (sent.size(), 2s)) << "packet " << n << " did not arrive";
    }

    EXPECT_EQ (recorder.received(), sent);
}
} // namespace
