// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Protocol.h"

#include <algorithm>

namespace tunewright::device
{

namespace
{
// Function is one byte wide, so the cast loses nothing.
constexpr std::uint8_t byteOf (Function f)
{
    return static_cast<std::uint8_t> (f);
}

// This builds the five-byte body shared by the update request and the song select reply: the
// signature, the function byte and one value byte.
std::array<std::uint8_t, 5> signed5 (Function f, std::uint8_t value)
{
    return { signature[0], signature[1], signature[2], byteOf (f), value };
}

std::uint8_t slotByte (int slot)
{
    // Masking keeps the byte a SysEx data byte, so a slot of 130 would go out as 2.
    return static_cast<std::uint8_t> (slot & 0x7f);
}
} // namespace

std::array<std::uint8_t, 7> attachMessage()
{
    // The attach body is the only one without the signature: its second byte is 0x30, not 0x23.
    return { 0x42, 0x30, 0x73, 0x20, 0x4e, 0x40, 0x00 };
}

std::array<std::uint8_t, 5> updateRequest()
{
    // The emulator checks this value byte 0x20 as the product byte.
    return signed5 (Function::updateRequest, 0x20);
}

std::array<std::uint8_t, 5> songSelectReply (int slot)
{
    return signed5 (Function::songSelectReply, slotByte (slot));
}

std::array<std::uint8_t, 8> dataStartReply (int slot)
{
    // The reply is eight bytes: the signature, the function byte, 00, the slot, 7F and 7F.
    return { signature[0], signature[1], signature[2], byteOf (Function::dataStartReply), 0x00, slotByte (slot), 0x7f, 0x7f };
}

BodyView dataPacket (const std::uint8_t* packetImage, int packetNumber)
{
    // Nothing is copied; the view points into the image at packetSize * packetNumber. The
    // ptrdiff_t cast keeps the multiplication at pointer width.
    return { packetImage + static_cast<std::ptrdiff_t> (packetSize) * packetNumber, packetSize };
}

void writeSysEx (BodyView body, std::uint8_t* out)
{
    out[0] = 0xf0;
    // A 5-byte body fills 7 bytes of out: F0 at index 0, the body at 1 to 5, and F7 at 6.
    std::copy_n (body.data, body.size, out + 1);
    out[body.size + 1] = 0xf7;
}

Classification classifyMessage (const std::uint8_t* raw, int size)
{
    // Body byte i is raw byte i + 1; one that is missing ends recognition.
    const auto bodyByteIs = [&] (int i, std::uint8_t expected) { return i + 1 < size && raw[i + 1] == expected; };

    // Anything other than SysEx is not a device message.
    if (size < 1 || raw[0] != 0xf0)
        return {};

    // raw[1] to raw[3] must hold the signature. bodyByteIs turns a message that ends early into a
    // mismatch, so nothing past its end is read.
    for (int i = 0; i < int (signature.size()); ++i)
        if (! bodyByteIs (i, signature[size_t (i)]))
            return {};

    // This guarantees the function byte raw[4] exists.
    if (size < 5)
        return {};

    // Any byte can be cast because the enum is one byte wide; values without an enumerator reach
    // the default case.
    switch (static_cast<Function> (raw[4]))
    {
        case Function::songSelectRequest: return { MessageKind::songSelectRequest };
        case Function::dataStartRequest:  return { MessageKind::dataStartRequest };
        case Function::deviceStatus:
            // A status message cut off before its code byte is not recognised.
            if (size < 6)
                return {};
            return { MessageKind::deviceStatus, raw[5] };
        // The program's own message kinds are grouped with unknown functions as other device
        // messages.
        case Function::updateRequest:
        case Function::songSelectReply:
        case Function::dataStartReply:
        case Function::dataPacket:
        default:                          return { MessageKind::otherDeviceMessage };
    }
}

std::string hexBytes (const std::uint8_t* bytes, int size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Three characters per byte covers two digits and a blank. A size of zero or less reserves
    // nothing and returns an empty string.
    text.reserve (size > 0 ? size_t (size) * 3 : 0);

    for (int i = 0; i < size; ++i)
    {
        if (i > 0)
            text += ' ';
        // For example, { 0x0A, 0xF7 } gives "0a f7".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }

    return text;
}

// F0 without anything after it has no body.
std::string describeSysEx (const std::uint8_t* message, int size)
{
    // The F0 and the last byte are dropped: F0 42 F7 gives "42", and F0 F7 (size 2) gives an empty
    // string.
    return size > 2 ? hexBytes (message + 1, size - 2) : std::string();
}

const char* deviceStatusText (int code)
{
    // The range is checked before the cast, so a code such as 257 is not cut down to 1 and shown
    // as a product ID error.
    if (code < 0 || code > 255)
        return "";

    switch (static_cast<StatusCode> (code))
    {
        case StatusCode::productIdError:    return "ProdID Error!";
        case StatusCode::formatError:       return "Format Error!";
        case StatusCode::selectSong:        return "Select SONG No.";
        case StatusCode::packetNumberError: return "Packet No. Error!";
        case StatusCode::checksumError:     return "CheckSum Error!";
        case StatusCode::timeoutError:      return "Timeout Error!";
        case StatusCode::flashWriteError:   return "Flash Write Error!";
        case StatusCode::abortedByUser:     return "Aborted by User.";
        case StatusCode::acknowledge:
        default:                            return ""; // 0, 2, 8 and 11 to 255 clear the box
    }
}

const char* progressText (int packetsSent)
{
    // Completed! is shown only at exactly packetCount. Otherwise the dots move every three packets
    // over a cycle of nine.
    if (packetsSent == packetCount)
        return "Completed!";

    // For example, 12 packets sent gives 12 % 9 = 3, so "Transmit. ." is shown; 10 gives 1 and the
    // default text.
    switch (packetsSent % 9)
    {
        case 0:  return "Transmit ..";
        case 3:  return "Transmit. .";
        case 6:  return "Transmit.. ";
        default: return "Transmit...";
    }
}

} // namespace tunewright::device
