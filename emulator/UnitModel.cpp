// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/UnitModel.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tunewright::emulator
{
namespace
{

// The unit's bytes written again on purpose, not taken from device/Protocol.h:
// the emulator is the independent check of what the program sends, so a wrong
// byte there must not go unnoticed by being wrong here too.
constexpr std::uint8_t attachBody[] = { 0x42, 0x30, 0x73, 0x20, 0x4E, 0x40, 0x00 };
// These three bytes open every body of the unit's set except the attach message, which handle()
// checks for first.
constexpr std::uint8_t signature[] = { 0x42, 0x23, 0x73 };

// Function bytes of the unit's message set.
constexpr std::uint8_t updateRequest = 0x00, songSelectRequest = 0x01, songSelectReply = 0x02,
                       dataStartRequest = 0x03, dataStartReply = 0x04, deviceStatus = 0x05, dataPacket = 0x06;

// This is songBytes divided by packetCount. The decode loop and the offset number * bytesPerPacket
// both rest on it, so packet 3 lands at byte 192.
constexpr int bytesPerPacket = UnitBasics::songBytes / UnitBasics::packetCount; // 64

// This builds a whole wire message: F0, the signature, the tail and F7. For example, the tail {
// songSelectRequest } gives F0 42 23 73 01 F7, and the reserve covers exactly those bytes.
std::vector<std::uint8_t> unitMessage (std::initializer_list<std::uint8_t> tail)
{
    std::vector<std::uint8_t> message;
    message.reserve (sizeof (signature) + tail.size() + 2);
    message.push_back (0xF0);
    for (const auto byte : signature)
        message.push_back (byte);
    for (const auto byte : tail)
        message.push_back (byte);
    message.push_back (0xF7);
    return message;
}

std::vector<std::uint8_t> statusMessage (int code)
{
    // The code is masked to 7 bits so it stays a SysEx data byte; 0x85 would go out as 0x05.
    return unitMessage ({ deviceStatus, (std::uint8_t) (code & 0x7F) });
}

std::string str (int value)
{
    return std::to_string (value);
}

// Upper-case hex without leading zeros, as the framework's toHexString writes an int.
std::string hexNumber (int value)
{
    char text[16];
    // The value is cast to unsigned for %X, so a function byte 0x0A prints as "A".
    std::snprintf (text, sizeof (text), "%X", (unsigned) value);
    return text;
}

std::string slotName (int slot)
{
    // Slot 0 gives "SONG 01" and slot 2 gives "SONG 03".
    return "SONG 0" + str (slot + 1);
}

std::string statusName (int code)
{
    // A code without a name prints as its bare number, so 2 gives "2".
    switch (code)
    {
        case UnitBasics::ok:                return "0 (ok)";
        case UnitBasics::productIdError:    return "1 (product ID error)";
        case UnitBasics::formatError:       return "3 (format error)";
        case UnitBasics::slotError:         return "4 (slot error)";
        case UnitBasics::packetNumberError: return "5 (packet number error)";
        case UnitBasics::checksumError:     return "6 (checksum error)";
        case UnitBasics::timeoutError:      return "7 (timeout)";
        case UnitBasics::flashWriteError:   return "9 (flash write error)";
        case UnitBasics::abortedByUser:     return "10 (aborted by user)";
        default:                            return str (code);
    }
}

// Ten groups of a high-bit byte and up to seven data bytes: nine of seven, one of one.
void decode (const std::uint8_t* body, std::uint8_t* song)
{
    // Body bytes 0 to 5 are the header and the packet number, so the first group's high-bit byte
    // is at 6.
    int offset = 6;

    for (int start = 0; start < bytesPerPacket; start += 7)
    {
        const auto highBits = body[offset++];
        // The groups start at 0, 7, …, 63, so the last one holds min(7, 64 - 63) = 1 byte. With
        // highBits 0x05, a group's bytes 0 and 2 get bit 7 back.
        const int count = std::min (7, bytesPerPacket - start);

        for (int k = 0; k < count; ++k)
            song[start + k] = (std::uint8_t) (body[offset++] | (((highBits >> k) & 1) << 7));
    }
}

} // namespace

int UnitBasics::songLength (const std::uint8_t* bytes, int size)
{
    // Trailing 0xFF bytes are memory never written, so { 0x12, 0xFF, 0xFF } has length 1 and an
    // all-0xFF song has length 0.
    while (size > 0 && bytes[size - 1] == 0xFF)
        --size;

    return size;
}

std::uint32_t UnitBasics::crc32 (const std::uint8_t* bytes, int size)
{
    // This is the reflected CRC-32 with polynomial 0xEDB88320, starting from all ones and inverted
    // at the end. The mask 0u - (crc & 1u) is all ones when the low bit is set, so the polynomial
    // is XORed in without a branch.
    std::uint32_t crc = 0xFFFFFFFFu;

    for (int i = 0; i < size; ++i)
    {
        crc ^= bytes[i];

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }

    return ~crc;
}

std::string UnitModel::hexOf (const std::uint8_t* bytes, int size)
{
    // The result is upper-case hex separated by blanks, or an empty string for size 0.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;

    for (int i = 0; i < size; ++i)
    {
        if (i > 0)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }

    return text;
}

UnitModel::UnitModel()
{
    // Memory and every slot start as 0xFF, the filler that songLength() trims.
    memory.fill (0xFF);

    for (auto& s : slots)
        s.fill (0xFF);
}

void UnitModel::error (Outcome& out, const std::string& line)
{
    // Every error is counted, whether or not it ends the transfer.
    ++counters.errors;
    note (out, "error: " + line);
}

// Ends the transfer with a status code.
void UnitModel::reject (Outcome& out, int code, const std::string& why)
{
    error (out, why + "; answering status " + statusName (code));
    out.answers.push_back (statusMessage (code));
    // The phase returns to idle, so a later reply or packet is reported as not asked for until a
    // new update request arrives.
    phase = Phase::idle;
}

void UnitModel::timeOut (int silentMs, Outcome& out)
{
    // The silence ends the transfer with the timeout status only while awaitsProgram() holds.
    if (awaitsProgram())
        reject (out, timeoutError, "no message from the program for " + str (silentMs) + " ms");
}

// Applies a fault due at this point; true when it replaced the normal answer.
bool UnitModel::applyFault (Outcome& out, int packet)
{
    // Only the first fault for this point fires, and it is erased so it fires once. A second fault
    // at the same packet waits for a later pass, for example after a restart.
    const auto it = std::find_if (faults.begin(), faults.end(), [packet] (const Fault& f) { return f.packet == packet; });

    if (it == faults.end())
        return false;

    const auto fault = *it;
    faults.erase (it);

    const auto where = packet == Fault::atDataStart ? std::string ("fault at data start")
                                                    : "fault at packet " + str (packet);

    switch (fault.kind)
    {
        case Fault::Kind::status:
            note (out, where + ": answering status " + statusName (fault.statusCode));
            out.answers.push_back (statusMessage (fault.statusCode));

            // A status 0 fault keeps the transfer going; the acknowledgement comes from here
            // instead of from handlePacket().
            if (fault.statusCode != ok)
                phase = Phase::idle;

            return true;

        case Fault::Kind::stopAnswering:
            note (out, where + ": answering nothing from now on");
            // From here on handle() still counts incoming messages but answers none of them.
            answering = false;
            return true;

        case Fault::Kind::restart:
            note (out, where + ": asking to start the data again");
            out.answers.push_back (unitMessage ({ dataStartRequest }));
            // The next data start reply starts again at packet 0 with memory refilled.
            phase = Phase::awaitingDataStart;
            return true;

        case Fault::Kind::extraMessage:
            note (out, where + ": sending " + hexOf (fault.message.data(), (int) fault.message.size()) + " first");
            out.answers.push_back (fault.message);
            // This returns false, so the caller still sends its normal answer after the extra
            // message.
            return false;
    }

    return false;
}

void UnitModel::handle (const std::uint8_t* message, int messageSize, Outcome& out)
{
    // An empty message or one that is not SysEx is noted and dropped.
    if (messageSize < 1 || message[0] != 0xF0)
    {
        note (out, "ignored a message that is not SysEx: " + hexOf (message, messageSize));
        return;
    }

    // As the framework's MIDI messages give a SysEx body: everything between F0 and the last byte.
    const auto* body = message + 1;
    // The size excludes F0 and the final byte, whatever that byte is. For example, the 7 bytes F0
    // 42 23 73 00 20 F7 give a 5-byte body.
    const int size = messageSize - 2;

    // The attach body is checked before the signature because its second byte differs from the
    // signature.
    if (size == (int) sizeof (attachBody) && std::equal (body, body + size, attachBody))
    {
        ++counters.attachMessages;
        note (out, "attach message received");
        return;
    }

    // At least four bytes guarantee that the function byte body[3] exists.
    if (size < 4 || ! std::equal (std::begin (signature), std::end (signature), body))
    {
        note (out, "ignored a message for another device: " + hexOf (message, messageSize));
        return;
    }

    const auto function = body[3];

    // Messages are counted before the answering check, so a silent unit still records what the
    // program sent.
    switch (function)
    {
        case updateRequest:    ++counters.updateRequests; break;
        case songSelectReply:  ++counters.songSelectReplies; break;
        case dataStartReply:   ++counters.dataStartReplies; break;
        case dataPacket:       ++counters.packetsReceived; break;
        default: break;
    }

    if (! answering)
    {
        // Only the first 30 characters, about ten bytes, are shown, so a data packet does not
        // flood the notes.
        note (out, "not answering: " + hexOf (message, messageSize).substr (0, 30));
        return;
    }

    switch (function)
    {
        case updateRequest:   return handleUpdateRequest (body, size, out);
        case songSelectReply: return handleSongSelectReply (body, size, out);
        case dataStartReply:  return handleDataStartReply (body, size, out);
        case dataPacket:      return handlePacket (body, size, out);
        default:
            // The functions the unit sends itself (song select request, data start request and
            // status) also land here.
            error (out, "unknown function " + hexNumber (function) + " in " + hexOf (message, messageSize) + "; ignored");
            return;
    }
}

void UnitModel::handleUpdateRequest (const std::uint8_t* body, int size, Outcome& out)
{
    // A well-formed request is the signature, function 00 and the product byte 0x20: five bytes in
    // all.
    if (size != 5)
        return reject (out, formatError, "update request of " + str (size) + " bytes");

    if (body[4] != 0x20)
        return reject (out, productIdError, "update request for product " + hexNumber (body[4]));

    note (out, "update request received; asking for the song slot");
    out.answers.push_back (unitMessage ({ songSelectRequest }));
    // An update request is honoured in any phase and starts the exchange over.
    phase = Phase::awaitingSongSelect;
}

void UnitModel::handleSongSelectReply (const std::uint8_t* body, int size, Outcome& out)
{
    // A reply out of turn only counts as an error; the phase stays as it was.
    if (phase != Phase::awaitingSongSelect)
        return error (out, "song select reply that was not asked for; ignored");

    if (size != 5)
        return reject (out, formatError, "song select reply of " + str (size) + " bytes");

    // A slot byte of slotCount or more ends the transfer with the slot error.
    if (body[4] >= slotCount)
        return reject (out, slotError, "song select reply for slot byte " + str (body[4]));

    selectedSlot = body[4];
    note (out, "slot " + slotName (selectedSlot) + " selected; asking to start the data");
    out.answers.push_back (unitMessage ({ dataStartRequest }));
    phase = Phase::awaitingDataStart;
}

void UnitModel::handleDataStartReply (const std::uint8_t* body, int size, Outcome& out)
{
    if (phase != Phase::awaitingDataStart)
        return error (out, "data start reply that was not asked for; ignored");

    // The reply must read signature, 04, 00, slot, 7F, 7F, as dataStartReply() builds it.
    if (size != 8 || body[4] != 0x00 || body[6] != 0x7F || body[7] != 0x7F)
        return reject (out, formatError, "malformed data start reply");

    // The slot must repeat the one chosen in the song select reply.
    if (body[5] != selectedSlot)
        return reject (out, slotError, "data start reply for slot byte " + str (body[5]) + " after "
                                           + slotName (selectedSlot) + " was selected");

    // Memory is refilled with 0xFF so no bytes from an earlier or restarted transfer remain in the
    // new song.
    memory.fill (0xFF);
    nextPacket = 0;
    phase = Phase::receiving;
    note (out, "data start for " + slotName (selectedSlot) + "; asking for packet 0");

    // Status 0 here asks for packet 0, unless a data-start fault replaces it.
    if (! applyFault (out, Fault::atDataStart))
        out.answers.push_back (statusMessage (ok));
}

void UnitModel::handlePacket (const std::uint8_t* body, int size, Outcome& out)
{
    // The packet number is shown only when the body holds both of its bytes; otherwise -1 is
    // shown.
    if (phase != Phase::receiving)
        return error (out, "data packet " + str (size >= 6 ? body[4] * 128 + body[5] : -1) + " outside a transfer; ignored");

    if (size != packetBodyBytes)
        return reject (out, formatError, "data packet of " + str (size) + " bytes");

    // Every body byte must be a 7-bit data byte. body[78], the high-bit byte of the last one-byte
    // group, may hold only bit 0.
    if (std::any_of (body, body + size, [] (std::uint8_t b) { return b >= 0x80; }) || body[78] > 0x01)
        return reject (out, formatError, "data packet with a byte out of range");

    // The number is two 7-bit bytes, high first, so packet 200 arrives as 1 and 72.
    const int number = body[4] * 128 + body[5];

    if (number != nextPacket)
        return reject (out, packetNumberError, "packet " + str (number) + " received, packet " + str (nextPacket)
                                                   + " expected");

    int sum = 0;

    // The sum covers bytes 6 to 79, everything after the number and before the checksum at 80. The
    // checksum is the sum's low 7 bits, so a sum of 300 gives 44.
    for (int i = 6; i < 80; ++i)
        sum += body[i];

    if ((sum & 0x7F) != body[80])
        return reject (out, checksumError, "packet " + str (number) + " has checksum " + str (body[80])
                                               + ", its bytes sum to " + str (sum & 0x7F));

    // The packet is decoded only after every check has passed, into its 64 bytes of memory.
    decode (body, memory.data() + number * bytesPerPacket);
    ++counters.packetsAccepted;
    ++nextPacket;

    // A note is written every 32 packets: after packets 31, 63, …, 255.
    if ((number + 1) % 32 == 0)
        note (out, "packet " + str (number) + " received (" + str (number + 1) + " of 256)");

    // A fault at this packet answers instead of the normal path, so a fault at the last packet
    // keeps the song from being stored.
    if (applyFault (out, number))
        return;

    // After the last packet the song is stored and the phase goes idle before the acknowledgement
    // is sent.
    if (number == packetCount - 1)
        storeSong (out);

    out.answers.push_back (statusMessage (ok));
}

void UnitModel::storeSong (Outcome& out)
{
    // The whole memory replaces the slot, so a shorter song leaves nothing of an earlier one.
    slots[(size_t) selectedSlot] = memory;
    stored[(size_t) selectedSlot] = true;
    ++counters.songsStored;
    phase = Phase::idle;

    char crc[16];
    // The CRC is taken over the whole song area, while the length leaves out the trailing 0xFF
    // bytes.
    std::snprintf (crc, sizeof (crc), "%08X", (unsigned) crc32 (memory.data(), songBytes));
    note (out, "song stored in " + slotName (selectedSlot) + ": " + str (songLength (memory.data(), songBytes))
                   + " bytes, CRC-32 0x" + crc);
}

} // namespace tunewright::emulator
