// SPDX-License-Identifier: GPL-3.0-or-later
#include "Cli.h"
#include "DescribeCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace tunewright::cli
{
namespace
{

// One row of the parameterised test: the words handed to runDescribe, the exit status expected,
// and the exact standard output. Every row with exit status 2 expects empty output.
struct CommandCase
{
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    const char* out;
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
std::ostream& operator<< (std::ostream& os, const CommandCase& c) { return os << c.name; }

class DescribeCommand : public ::testing::TestWithParam<CommandCase>
{
};

// Standard output must match exactly. On success the error stream must stay empty. On failure it
// must hold exactly two newlines, one ending the message and one ending the help hint.
TEST_P (DescribeCommand, Run)
{
    const auto& c = GetParam();
    std::ostringstream out, err;

    EXPECT_EQ (runDescribe (c.args, false, out, err), c.exitStatus);
    EXPECT_EQ (out.str(), c.out);

    if (c.exitStatus == 0)
    {
        EXPECT_EQ (err.str(), "");
    }
    else
    {
        const auto text = err.str();
        EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 2) << "one line and the hint";
        // Searching with the leading newline proves that the hint follows a message line rather
        // than opening the error stream.
        EXPECT_NE (err.str().find ("\nTry 'tunewright-cli describe --help' for more information.\n"),
                   std::string::npos) << err.str();
    }
}

// The same command reached by its word through runCli. B0 07 64 is a control change for controller
// 7 with value 0x64 = 100.
TEST (DescribeCommandDispatch, ReachedThroughTheProgramsCommandTable)
{
    std::ostringstream out, err;
    EXPECT_EQ (runCli ({ "describe", "B0", "07", "64" }, out, err), 0);
    EXPECT_EQ (out.str(), "CC#:  7(Volume (coarse)), Val:100\n");
    EXPECT_EQ (err.str(), "");

    // -v names any message, the unit's or not.
    std::ostringstream outVerbose;
    // The second line tells whether the message is one of the unit's; a control change is not.
    EXPECT_EQ (runCli ({ "describe", "-v", "B0", "07", "64" }, outVerbose, err), 0);
    EXPECT_EQ (outVerbose.str(), "CC#:  7(Volume (coarse)), Val:100\nnot one of the unit's messages\n");
}

// Each message of the transfer: the first line stays the window's text, the
// second names the message and what it carries.
TEST (DescribeCommandNames, EachMessageOfTheTransfer)
{
    // The packet is built as F0, then 42 23 73 06 00 28, then 75 zero bytes, then F7. That makes
    // 81 bytes between F0 and F7, the same length as a data packet. The bytes 00 28 carry the
    // packet number as two 7-bit bytes, so the number is 0x28 = 40.
    std::string packet = "F0 42 23 73 06 00 28";
    for (int i = 0; i < 81 - 6; ++i)
        packet += " 00";
    packet += " F7";

    // Each row pairs one message's hex with the exact second line expected for it.
    const struct
    {
        const char* hex;
        const char* second;
    } cases[] = {
        { "F0 42 23 73 01 F7", "the unit's SongSelectRequest: it asks for the song slot" },
        { "F0 42 23 73 03 F7", "the unit's DataStartRequest: it asks for packet 0 on" },
        { "F0 42 23 73 05 00 F7", "the unit's DeviceStatus 0: acknowledged, the next packet may follow" },
        { "F0 42 23 73 05 06 F7", "the unit's DeviceStatus 6: \"CheckSum Error!\"" },
        { "F0 42 23 73 05 04 F7", "the unit's DeviceStatus 4: \"Select SONG No.\"" },
        { "F0 42 23 73 05 08 F7", "the unit's DeviceStatus 8: an error without a text (the status box is cleared)" },
        { "F0 42 23 73 09 F7", "a message in the unit's format that no step of the transfer uses" },
        { "F0 42 30 73 20 4E 40 00 F7", "the program's AttachMessage, sent as its output opens" },
        { "F0 42 23 73 00 20 F7", "the program's UpdateRequest (\"Update\")" },
        { "F0 42 23 73 02 01 F7", "the program's SongSelectReply: SONG 02" },
        { "F0 42 23 73 04 00 02 7F 7F F7", "the program's DataStartReply: SONG 03" },
        { packet.c_str(), "the program's DataPacket 40 (of 0 to 255)" },
    };

    // Only the text after the first newline is compared, so the first line's wording is left to
    // other tests.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hex);
        std::ostringstream out, err;
        EXPECT_EQ (runDescribe ({ c.hex }, false, out, err), 0);
        const auto text = out.str();
        const auto nl = text.find ('\n');
        // Without a newline, find gives npos, nl + 1 wraps to 0, and substr would compare the
        // whole text; the assert stops the row there instead.
        ASSERT_NE (nl, std::string::npos);
        EXPECT_EQ (text.substr (nl + 1), std::string (c.second) + "\n");
        EXPECT_EQ (err.str(), "");
    }
}

// Hex may come as separate words, one word, or blanks inside a word, and lowercase is accepted. A
// byte may not be split across words, as 9 then 03C64 shows. 0x prefixes, odd digit counts and
// more than one message are refused with status 2. A short message reads its missing bytes as
// zero, so C0 alone is program 0. E0 00 00 gives -8192, the 14-bit value 0 less the centre 8192.
// F0F7 has an empty body and prints an empty line.
const CommandCase commandCases[] = {
    { "SeparateBytes", { "90", "3C", "64" }, 0, "Note#: 60(C4), Vel:100\n" },
    { "OneString", { "903C64" }, 0, "Note#: 60(C4), Vel:100\n" },
    { "OneArgumentWithBlanks", { "90 3C 64" }, 0, "Note#: 60(C4), Vel:100\n" },
    { "MixedWords", { "903C", "64" }, 0, "Note#: 60(C4), Vel:100\n" },
    { "LowercaseSysEx", { "f0", "42", "23", "73", "02", "01", "f7" }, 0,
      "42 23 73 02 01\nthe program's SongSelectReply: SONG 02\n" },
    { "EmptySysExPrintsEmptyLine", { "F0F7" }, 0, "\n" },
    { "PitchBendLowest", { "E0", "00", "00" }, 0, "Val:-8192\n" },
    { "SystemMessage", { "F8" }, 0, "f8\n" },
    { "ShortMessageReadsZeros", { "C0" }, 0, "PC#:  0(GM Acoustic Grand Piano)\n" },
    { "NoArguments", {}, 2, "" },
    { "OnlyBlanks", { "  " }, 2, "" },
    { "EmptyArgument", { "" }, 2, "" },
    { "OddDigitCount", { "903" }, 2, "" },
    { "ByteSplitAcrossWords", { "9", "03C64" }, 2, "" },
    { "NotHex", { "90", "3G", "64" }, 2, "" },
    { "HexPrefix", { "0x90" }, 2, "" },
    { "TwoSysEx", { "F0 01 F7 F0 02 F7" }, 2, "" },
    { "TwoNotes", { "90 3C 64 90 3E 64" }, 2, "" },
};

// Instances are named after the case names, so a failure reads like
// Cli/DescribeCommand.Run/OddDigitCount.
INSTANTIATE_TEST_SUITE_P (Cli, DescribeCommand, ::testing::ValuesIn (commandCases),
                          [] (const auto& param) { return std::string (param.param.name); });

} // namespace
} // namespace tunewright::cli
