// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's handshake (TransferHandshake, the framework's messages at its
// edge) driven by a script of user actions and unit messages, one per line;
// prints what it did, one line per step, for the Node tests to compare with
// the WebAssembly core's. Reads the script from standard input:
//
//   load FILE          loads the file as "Open SMF" does
//   slot N             0 to 2 for "SONG 01" to "SONG 03", -1 for none
//   output open|closed whether sends succeed; closed at first
//   update             "Update" pressed
//   recv F0 42 ...     a message from the unit, in hex
//   acks N             N acknowledgements (DeviceStatus 0)
#include "device/DeviceMessages.h"
#include "device/TransferHandshake.h"
#include "song/MemorySource.h"
#include "song/SongStore.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace tunewright;

const char* const eventNames[] = { "started", "packetSent", "acknowledgedWhenDone", "deviceError", "sendFailed" };

class Recorder final : public device::HandshakeHost
{
public:
    explicit Recorder (const song::SongStore& s) : store (s) {}

    bool send (const juce::MidiMessage& message) override
    {
        if (! outputOpen)
            return false;
        std::cout << "send " << device::hexBytes (message.getRawData(), message.getRawDataSize()) << '\n';
        return true;
    }
    void setStatusText (const juce::String& text) override { std::cout << "status [" << text.toStdString() << "]\n"; }
    int chosenSlot() override { return slot; }
    const song::PacketImage& packetImage() override { return store.packetImage; }
    void pause (int milliseconds) override { std::cout << "pause " << milliseconds << '\n'; }
    void transferEvent (const device::TransferEvent& e) override
    {
        std::cout << "event " << eventNames[int (e.kind)] << ' ' << e.packetsSent << ' ' << e.statusCode << '\n';
    }

    bool outputOpen = false;
    int slot = -1;

private:
    const song::SongStore& store;
};
} // namespace

int main()
{
    auto store = std::make_unique<song::SongStore> (device::dataPacketHeader);
    device::TransferState state;
    int32_t checksum = 0;
    Recorder host (*store);
    device::TransferHandshake handshake (host, state);

    for (std::string line; std::getline (std::cin, line);)
    {
        std::istringstream words (line);
        std::string command;
        words >> command;

        if (command == "load")
        {
            std::string path;
            words >> path;
            std::ifstream file (path, std::ios::binary);
            const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
            song::MemorySource source (bytes);
            std::cout << "loaded [" << song::statusText (song::loadSong (*store, source, { state.packetsSent, checksum }))
                      << "]\n";
        }
        else if (command == "slot")
        {
            words >> host.slot;
        }
        else if (command == "output")
        {
            std::string how;
            words >> how;
            const bool opened = how == "open" && ! host.outputOpen;
            host.outputOpen = how == "open";

            // As TransferSession::chooseOutput: a new output gets the AttachMessage first.
            if (opened)
                host.send (device::toSysEx (device::attachMessage()));
        }
        else if (command == "update")
        {
            handshake.updatePressed();
        }
        else if (command == "recv")
        {
            std::vector<uint8_t> bytes;
            for (std::string byte; words >> byte;)
                bytes.push_back (uint8_t (std::stoi (byte, nullptr, 16)));
            // As the framework delivers it, a message that is not SysEx included.
            handshake.handleIncoming (juce::MidiMessage (bytes.data(), int (bytes.size())));
        }
        else if (command == "acks")
        {
            int count = 0;
            words >> count;
            const uint8_t ack[] = { 0xf0, 0x42, 0x23, 0x73, 0x05, 0x00, 0xf7 };
            for (int i = 0; i < count; ++i)
                handshake.handleIncoming (juce::MidiMessage (ack, int (sizeof (ack))));
        }
        else if (! command.empty())
        {
            std::cerr << "handshake_transcript: unknown step: " << line << '\n';
            return 2;
        }
    }

    return 0;
}
