// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "song/PacketImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The VT9R's protocol: every byte the program sends or recognises, the packet
// layout and the status codes with their texts. Plain C++ over bytes, without
// the framework, so the web page's WebAssembly runs the very same code;
// DeviceMessages.h adds the framework's message type at the desktop's edge.
// Builders return message bodies (no F0/F7); writeSysEx() wraps a body into
// the message that goes on the wire.
namespace tunewright::device
{

// Opens the body of every message of the unit's set except the AttachMessage.
inline constexpr std::array<std::uint8_t, 3> signature { 0x42, 0x23, 0x73 };

// The byte after the signature.
enum class Function : std::uint8_t
{
    updateRequest = 0x00,
    songSelectRequest = 0x01,
    songSelectReply = 0x02,
    dataStartRequest = 0x03,
    dataStartReply = 0x04,
    deviceStatus = 0x05,
    dataPacket = 0x06
};

// The byte after a DeviceStatus function byte: 0 acknowledges; the others stop
// the transfer, with the text deviceStatusText() gives.
enum class StatusCode : std::uint8_t
{
    acknowledge = 0,
    productIdError = 1,
    formatError = 3,
    selectSong = 4,
    packetNumberError = 5,
    checksumError = 6,
    timeoutError = 7,
    flashWriteError = 9,
    abortedByUser = 10
};

// A DataPacket body is one packet of the packet image, byte for byte: this
// header, the packet number as two bytes (n / 128, n % 128), 64 song bytes in
// nine groups of seven and a last one of one, each group led by a byte that
// holds its bytes' top bits (bit k for its k-th byte), then the low 7 bits of
// the sum of every byte after the number. The packer (song/PacketImage.h) lays
// it out in its fixed buffer and takes the header from here, through SongStore.
inline constexpr song::PacketHeader dataPacketHeader { signature[0], signature[1], signature[2],
                                                       static_cast<std::uint8_t> (Function::dataPacket) };
inline constexpr int packetGroupSize = 7;
using song::packetCount;
using song::packetSize;
using song::songBytesPerPacket;
static_assert (packetSize == int (dataPacketHeader.size()) + 2 + songBytesPerPacket
                                 + (songBytesPerPacket + packetGroupSize - 1) / packetGroupSize + 1);

// A body that lives elsewhere (a packet of the packet image), so sending it copies nothing extra.
struct BodyView
{
    const std::uint8_t* data;
    int size;
};

template <std::size_t N>
BodyView viewOf (const std::array<std::uint8_t, N>& body)
{
    return { body.data(), static_cast<int> (N) };
}

std::array<std::uint8_t, 7> attachMessage();
std::array<std::uint8_t, 5> updateRequest();

// slot: 0 for "SONG 01" to 2 for "SONG 03". The caller guarantees the range;
// the byte is masked to 7 bits so a bad slot can never corrupt the SysEx framing.
std::array<std::uint8_t, 5> songSelectReply (int slot);
std::array<std::uint8_t, 8> dataStartReply (int slot);

// Packet n of the packet image (packetCount packets of packetSize bytes, packet n at
// packetSize * n), sent unchanged. packetNumber must be 0 to 255.
BodyView dataPacket (const std::uint8_t* packetImage, int packetNumber);

// The message on the wire: F0, the body, F7; out holds sysExSize (body) bytes.
constexpr int sysExSize (BodyView body) { return body.size + 2; }
void writeSysEx (BodyView body, std::uint8_t* out);

enum class MessageKind
{
    notDeviceMessage,
    songSelectRequest,
    dataStartRequest,
    deviceStatus,
    otherDeviceMessage
};

struct Classification
{
    MessageKind kind = MessageKind::notDeviceMessage;
    std::uint8_t statusCode = 0; // meaningful for deviceStatus only

    bool operator== (const Classification& other) const
    {
        return kind == other.kind && statusCode == other.statusCode;
    }
    bool operator!= (const Classification& other) const { return ! (*this == other); }
};

// Recognises a received message, size bytes from its status byte on. Never
// reads past its end: a SysEx message too short to hold the bytes looked at
// (e.g. one cut off before F7) is not a device message.
Classification classifyMessage (const std::uint8_t* message, int size);

// What the status box shows for a received SysEx message: its body (the bytes
// between F0 and F7) in hex, "42 23 73 05 06"; empty when it has none.
std::string describeSysEx (const std::uint8_t* message, int size);

// Bytes in lower-case hex, separated by blanks.
std::string hexBytes (const std::uint8_t* bytes, int size);

// The text a DeviceStatus code puts into the status box; empty for the codes that clear it.
const char* deviceStatusText (int code);

// The text shown after a DeviceStatus 0, chosen by the number of packets sent so far.
const char* progressText (int packetsSent);

} // namespace tunewright::device
