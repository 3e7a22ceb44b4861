// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/FaultOption.h"

#include <gtest/gtest.h>

namespace tunewright::emulator
{
namespace
{
using Kind = Vt9rEmulator::Fault::Kind;

// Each row is run through parseFault, so one test covers every accepted form and the bounds at
// which parsing gives up.
TEST (FaultOption, ReadsEachKindAndRefusesAnythingElse)
{
    // The kind, packet and code of rows marked invalid are placeholders that the loop never reads.
    struct Case { const char* text; bool valid; Kind kind; int packet; int code; };
    // The bounds are a packet of 0 to 255 and a code of 0 to 127; 256, -1 and 128 are refused, and
    // so are leading zeros, a missing or extra field, and an unknown word.
    const Case cases[] = {
        { "status:40:6", true, Kind::status, 40, 6 },
        { "status:0:127", true, Kind::status, 0, 127 },
        { "status:start:1", true, Kind::status, Vt9rEmulator::Fault::atDataStart, 1 },
        { "silent:255", true, Kind::stopAnswering, 255, 0 },
        { "restart:100", true, Kind::restart, 100, 0 },
        { "status:40", false, {}, 0, 0 },
        { "status:40:128", false, {}, 0, 0 },
        { "status:256:6", false, {}, 0, 0 },
        { "status:-1:6", false, {}, 0, 0 },
        { "status:4x:6", false, {}, 0, 0 },
        { "silent:10:2", false, {}, 0, 0 },
        { "loud:10", false, {}, 0, 0 },
        { "", false, {}, 0, 0 },
        { "status:0040:6", false, {}, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto fault = parseFault (c.text);
        // ASSERT stops this row before fault is dereferenced when parsing failed.
        ASSERT_EQ (fault.has_value(), c.valid);
        if (! c.valid)
            continue;
        // Every form that carries a packet yields the unit kind, with the details in its fault
        // member.
        ASSERT_EQ (fault->kind, FaultOption::Kind::unit);
        EXPECT_EQ (fault->fault.kind, c.kind);
        EXPECT_EQ (fault->fault.packet, c.packet);
        EXPECT_EQ (fault->fault.statusCode, c.code);
    }
}

// The faults of the whole unit or its ports, which install --demo offers too.
TEST (FaultOption, ReadsTheWordsWithoutAPacket)
{
    // The arrow is used without a check, so a parse failure here crashes instead of failing
    // cleanly.
    EXPECT_EQ (parseFault ("silent")->kind, FaultOption::Kind::silent);
    EXPECT_EQ (parseFault ("busy-in")->kind, FaultOption::Kind::inputBusy);
    EXPECT_EQ (parseFault ("busy-out")->kind, FaultOption::Kind::outputBusy);
    // Matching is exact and case-sensitive: a prefix, a trailing colon or a capital letter each
    // yields nothing.
    EXPECT_FALSE (parseFault ("busy"));
    EXPECT_FALSE (parseFault ("silent:"));
    EXPECT_FALSE (parseFault ("Silent"));
}
} // namespace
} // namespace tunewright::emulator
