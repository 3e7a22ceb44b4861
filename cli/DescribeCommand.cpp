// SPDX-License-Identifier: GPL-3.0-or-later
#include "DescribeCommand.h"
#include "Cli.h"

#include "device/DeviceMessages.h"
#include "device/MessageDescription.h"

#include <algorithm>
#include <memory>
#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>

namespace tunewright::cli
{
namespace
{
int hexValue (char c)
{
    const auto u = static_cast<unsigned char> (c);
    if (std::isdigit (u))
        return c - '0';
    if (u >= 'a' && u <= 'f')
        return c - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Every blank-separated word must be whole bytes, so "9 03C" is refused rather
// than silently read as 90 3C. Empty with the complaint in `problem` otherwise.
std::optional<std::vector<std::uint8_t>> parseHexBytes (const std::vector<std::string>& args, std::string& problem)
{
    std::vector<std::uint8_t> bytes;

    for (const auto& arg : args)
    {
        std::istringstream words (arg);
        std::string word;

        while (words >> word)
        {
            if (word.size() % 2 != 0)
            {
                problem = shellQuoted (word, true) + " is not whole bytes of hex (two digits each)";
                return std::nullopt;
            }

            for (size_t i = 0; i < word.size(); i += 2)
            {
                const int high = hexValue (word[i]);
                const int low = hexValue (word[i + 1]);
                if (high < 0 || low < 0)
                {
                    problem = shellQuoted (word, true) + " is not hex";
                    return std::nullopt;
                }
                bytes.push_back (static_cast<std::uint8_t> (high * 16 + low));
            }
        }
    }

    if (bytes.empty())
        problem = "no bytes";
    return bytes.empty() ? std::nullopt : std::optional (bytes);
}

// Where a second message starts, if any: a SysEx ends at its F7, and any
// status byte after a complete message starts another. Real-time bytes
// (F8 to FF) inside a message are not counted, as MIDI allows them there.
bool holdsTwoMessages (const std::vector<std::uint8_t>& bytes)
{
    if (bytes.front() == 0xF0)
    {
        const auto end = std::find (bytes.begin() + 1, bytes.end(), std::uint8_t (0xF7));
        return end != bytes.end() && end + 1 != bytes.end();
    }

    const auto next = std::find_if (bytes.begin() + 1, bytes.end(),
                                    [] (std::uint8_t b) { return b >= 0x80 && b < 0xF8; });
    return next != bytes.end();
}

template <std::size_t N>
bool bodyIs (const std::vector<unsigned char>& body, const std::array<std::uint8_t, N>& expected)
{
    return body.size() == N && std::equal (expected.begin(), expected.end(), body.begin());
}
} // namespace

std::string nameMessage (const std::vector<unsigned char>& bytes, bool verbose)
{
    const juce::MidiMessage message (bytes.data(), int (bytes.size()));
    const auto c = device::classifyMessage (message);

    switch (c.kind)
    {
        case device::MessageKind::songSelectRequest: return "the unit's SongSelectRequest: it asks for the song slot";
        case device::MessageKind::dataStartRequest: return "the unit's DataStartRequest: it asks for packet 0 on";
        case device::MessageKind::deviceStatus:
        {
            const std::string text = device::deviceStatusText (c.statusCode);
            if (c.statusCode == 0)
                return "the unit's DeviceStatus 0: acknowledged, the next packet may follow";
            return "the unit's DeviceStatus " + std::to_string (c.statusCode) + ": "
                   + (text.empty() ? "an error without a text (the status box is cleared)" : "\"" + text + "\"");
        }
        case device::MessageKind::otherDeviceMessage:
        case device::MessageKind::notDeviceMessage: break;
    }

    // What the program sends the unit.
    if (bytes.size() >= 2 && bytes.front() == 0xF0 && bytes.back() == 0xF7)
    {
        const std::vector<unsigned char> body (bytes.begin() + 1, bytes.end() - 1);

        if (bodyIs (body, device::attachMessage()))
            return "the program's AttachMessage, sent as its output opens";
        if (bodyIs (body, device::updateRequest()))
            return "the program's UpdateRequest (\"Update\")";
        for (int slot = 0; slot < 3; ++slot)
        {
            if (bodyIs (body, device::songSelectReply (slot)))
                return "the program's SongSelectReply: SONG 0" + std::to_string (slot + 1);
            if (bodyIs (body, device::dataStartReply (slot)))
                return "the program's DataStartReply: SONG 0" + std::to_string (slot + 1);
        }

        // A data packet: the header every packet shares, then its number in two 7-bit bytes.
        const auto& model = device::dataPacketHeader;
        if (int (body.size()) == device::packetSize && std::equal (model.begin(), model.end(), body.begin()))
            return "the program's DataPacket " + std::to_string (body[4] * 128 + body[5]) + " (of 0 to "
                   + std::to_string (device::packetCount - 1) + ")";
    }

    if (c.kind == device::MessageKind::otherDeviceMessage)
        return "a message in the unit's format that no step of the transfer uses";

    return verbose ? "not one of the unit's messages" : std::string();
}

int runDescribe (const std::vector<std::string>& words, bool verbose, std::ostream& out, std::ostream& err)
{
    std::string problem;
    const auto bytes = parseHexBytes (words, problem);

    if (! bytes)
        return usageError (err, "describe", problem);

    if (holdsTwoMessages (*bytes))
        return usageError (err, "describe", "more than one message; describe them one at a time");

    // Any byte string is accepted as it stands, short or odd ones too: describing
    // them is defined, and seeing that is what the command is for.
    const juce::MidiMessage message (bytes->data(), static_cast<int> (bytes->size()));
    out << device::describeMidiMessage (message).toStdString() << '\n';

    if (const auto name = nameMessage (*bytes, verbose); ! name.empty())
        out << name << '\n';
    return exitSuccess;
}

} // namespace tunewright::cli
