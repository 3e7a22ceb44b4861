// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortChoice.h"

#include <gtest/gtest.h>

namespace tunewright::cli
{
namespace
{
TEST (PortChoice, ByIdentifierOrByAPartOfTheNameThatIsUnique)
{
    juce::Array<juce::MidiDeviceInfo> ports;
    ports.add ({ "Midi Through Port-0", "14-0" });
    ports.add ({ "VT9R MIDI 1", "20-0" });
    ports.add ({ "VT9R MIDI 1 (2)", "24-0" });
    ports.add ({ "USB Keys 14-0 edition", "28-0" });

    struct Case
    {
        const char* query;
        const char* identifier; // empty: refused
        const char* inProblem;
    };
    const Case cases[] = {
        { "14-0", "14-0", "" },                 // an identifier wins over a name containing it
        { "14:0", "14-0", "" },                 // as aconnect and aplaymidi write it
        { "20:0", "20-0", "" },
        { "14:", "", "no MIDI input matches '14:'" },
        { ":0", "", "no MIDI input matches ':0'" },
        { "through", "14-0", "" },
        { "USB KEYS", "28-0", "" },
        { "vt9r midi 1", "20-0", "" },          // the one name equal to it wins over a longer one
        { "(2)", "24-0", "" },
        { "vt9r", "", "'vt9r' matches several MIDI inputs; give an identifier or more of the name:\n"
                      "  20:0  VT9R MIDI 1\n  24:0  VT9R MIDI 1 (2)" },
        { "piano", "", "no MIDI input matches 'piano'; the inputs are:\n  14:0  Midi Through Port-0" },
        { "", "", "matches several" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.query);
        const auto choice = choosePort (ports, c.query, "input");
        EXPECT_EQ (choice.identifier, c.identifier);
        EXPECT_TRUE (choice.problem.contains (c.inProblem)) << choice.problem;
        EXPECT_EQ (choice.identifier.isEmpty(), choice.problem.isNotEmpty());
    }

    // With no ports at all, what to check follows.
    EXPECT_TRUE (choosePort ({}, "x", "output").problem.startsWith ("no MIDI output matches 'x': there are no MIDI outputs; "));
}
} // namespace
} // namespace tunewright::cli
