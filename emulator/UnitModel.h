// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tunewright::emulator
{

// What the emulated unit and its users share: sizes, status codes, counters.
struct UnitBasics
{
    static constexpr int slotCount = 3;
    static constexpr int songBytes = 16384;
    static constexpr int packetCount = 256;
    static constexpr int packetBodyBytes = 81;

    // Status codes the unit sends.
    enum Status : int
    {
        ok = 0,
        productIdError = 1,
        formatError = 3,
        slotError = 4,
        packetNumberError = 5,
        checksumError = 6,
        timeoutError = 7,
        flashWriteError = 9,
        abortedByUser = 10
    };

    struct Counters
    {
        int attachMessages = 0;
        int updateRequests = 0;
        int songSelectReplies = 0;
        int dataStartReplies = 0;
        int packetsReceived = 0; // every data packet that arrived, good or bad
        int packetsAccepted = 0; // those that passed their checks in a running transfer
        int errors = 0;          // anything logged as an error
        int songsStored = 0;
        int messagesSent = 0;    // to the program, answers and extra messages alike
    };

    // For the log lines: the stored song's length (bytes before the 0xFF fill)
    // and its CRC-32 (as zlib's crc32 computes it over the 16384 bytes).
    static int songLength (const std::uint8_t* bytes, int size);
    static std::uint32_t crc32 (const std::uint8_t* bytes, int size);
};

// The unit's behaviour without ports, threads or clocks, over bytes and plain
// strings, so the web page's WebAssembly runs the same model as the demo: a
// message from the program in, the unit's answers and its log lines out.
// Vt9rEmulator puts it on the in-process ports. Not thread-safe: its owner
// serialises every call.
class UnitModel : public UnitBasics
{
public:
    // A one-shot misbehaviour, triggered when data packet `packet` has arrived
    // and passed its checks: it replaces the normal answer to that packet.
    // packet = atDataStart triggers on the data start reply instead.
    struct Fault
    {
        enum class Kind
        {
            status,        // answer with statusCode (any 0..127) and end the transfer
            stopAnswering, // answer nothing from here on, until setAnswering (true)
            restart,       // send a data start request again, as if from the beginning
            extraMessage   // send `message` first, then the normal answer
        };

        static constexpr int atDataStart = -1;

        Kind kind = Kind::status;
        int packet = 0;
        int statusCode = 0;
        std::vector<std::uint8_t> message;
    };

    // What handling one message produced, in order.
    struct Outcome
    {
        std::vector<std::vector<std::uint8_t>> answers;   // whole messages, F0 ... F7
        std::vector<std::string> lines;
    };

    UnitModel();

    // A message from the program, size bytes from its status byte on.
    void handle (const std::uint8_t* message, int size, Outcome& out);
    // The program was silent for `silentMs` while a transfer waited on it: ends it with status 7.
    void timeOut (int silentMs, Outcome& out);

    // Whether a transfer is under way and the unit waits for the program.
    bool awaitsProgram() const { return phase != Phase::idle && answering; }

    void addFault (const Fault& fault) { faults.push_back (fault); }
    void clearFaults() { faults.clear(); }
    void setAnswering (bool shouldAnswer) { answering = shouldAnswer; }

    const std::array<std::uint8_t, songBytes>& slot (int n) const { return slots[size_t (n)]; }
    bool hasSong (int n) const { return n >= 0 && n < slotCount && stored[size_t (n)]; }

    Counters counters;

    // The messages' bytes in upper-case hex, as the log lines show them.
    static std::string hexOf (const std::uint8_t* bytes, int size);

private:
    enum class Phase
    {
        idle,
        awaitingSongSelect,
        awaitingDataStart,
        receiving
    };

    void note (Outcome& out, const std::string& line) { out.lines.push_back (line); }
    void error (Outcome& out, const std::string& line);
    void reject (Outcome& out, int code, const std::string& why);
    bool applyFault (Outcome& out, int packet);
    void handleUpdateRequest (const std::uint8_t* body, int size, Outcome& out);
    void handleSongSelectReply (const std::uint8_t* body, int size, Outcome& out);
    void handleDataStartReply (const std::uint8_t* body, int size, Outcome& out);
    void handlePacket (const std::uint8_t* body, int size, Outcome& out);
    void storeSong (Outcome& out);

    std::vector<Fault> faults;
    bool answering = true;
    Phase phase = Phase::idle;
    int selectedSlot = -1;
    int nextPacket = 0;
    std::array<std::uint8_t, songBytes> memory;
    std::array<std::array<std::uint8_t, songBytes>, slotCount> slots;
    std::array<bool, slotCount> stored {};
};

} // namespace tunewright::emulator
