// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing the MIDI devices in a real panel, on in-process devices.
#include "PanelHarness.h"

using namespace tunewright::test;

namespace
{
// Returns the in-process MIDI system's log of port events ("open <id>", "start <id>" and so on) in
// the order the panel caused them; the tests compare the whole log, so both order and count
// matter.
juce::StringArray eventsOf (const PanelHarness& h) { return h.midi.getPortEvents(); }

// Builds a StringArray from a braced list, so an expected event sequence can be compared with
// eventsOf in a single EXPECT_EQ.
juce::StringArray list (std::initializer_list<juce::String> items)
{
    juce::StringArray out;
    for (auto& item : items)
        out.add (item);
    return out;
}
}

// At start-up the panel takes the first entry of each list, opens and starts the input before it
// opens the output, and sends exactly one attachOnWire to that output.
TEST (PanelDevices, StartUpOpensFirstInputThenFirstOutputAndAttachesOnce)
{
    PanelHarness h;
    const auto in = h.midi.addInputDevice ("Keys In");
    h.midi.addInputDevice ("Other In");
    const auto out = h.midi.addOutputDevice ("VT9R Out");
    auto& panel = h.open();

    EXPECT_EQ (panel.midiInputList()->getNumItems(), 2);
    EXPECT_EQ (panel.midiInputList()->getItemText (1), "Other In");
    // Item IDs are 1-based: the second entry has ID 2, which is why the tests below pass 1 and 2
    // to setSelectedId.
    EXPECT_EQ (panel.midiInputList()->getItemId (1), 2);
    EXPECT_EQ (panel.midiInputList()->getText(), "Keys In");
    EXPECT_EQ (panel.midiOutputList()->getText(), "VT9R Out");
    EXPECT_TRUE (h.midi.isStarted (in));
    EXPECT_EQ (h.sentTo (out), std::vector<Bytes> { attachOnWire });
    EXPECT_EQ (eventsOf (h), list ({ "open " + in, "start " + in, "open " + out }));
    // An empty status box means start-up reported nothing.
    EXPECT_EQ (panel.statusBox()->getText(), "");

    // Teardown: the input is stopped and closed before the output.
    h.close();
    EXPECT_EQ (eventsOf (h), list ({ "open " + in, "start " + in, "open " + out,
                                     "stop " + in, "close " + in, "close " + out }));
    // Closing adds port events but no sends, so the count stays at the one attach from start-up.
    EXPECT_EQ (h.sentTo (out).size(), 1u) << "nothing is sent on the way out";
}

TEST (PanelDevices, SwitchingOutputsClosesTheOldOneFirstAndAttachesEachOpen)
{
    PanelHarness h;
    const auto a = h.midi.addOutputDevice ("A");
    const auto b = h.midi.addOutputDevice ("B");
    auto& panel = h.open();
    // The first output got its attach when the panel opened.
    EXPECT_EQ (h.sentTo (a).size(), 1u);

    panel.midiOutputList()->setSelectedId (2); // as a user's choice: notified through the queue
    pumpMessages (50);
    // The old output is closed before the new one opens: "close A" comes before "open B" in the
    // log.
    EXPECT_EQ (eventsOf (h), list ({ "open " + a, "close " + a, "open " + b }));
    EXPECT_EQ (h.sentTo (b), std::vector<Bytes> { attachOnWire });

    panel.midiOutputList()->setSelectedId (1);
    pumpMessages (50);
    // Reopening A sends another attach, because every open of an output gets its own.
    EXPECT_EQ (h.sentTo (a), (std::vector<Bytes> { attachOnWire, attachOnWire }));
    EXPECT_EQ (h.midi.getOpenCount (a), 2);
    EXPECT_FALSE (h.midi.isOpen (b));

    // Choosing the entry already chosen changes nothing.
    panel.midiOutputList()->setSelectedId (1);
    pumpMessages (50);
    // Re-choosing the selected entry neither reopens A nor sends a third attach.
    EXPECT_EQ (h.midi.getOpenCount (a), 2);
    EXPECT_EQ (h.sentTo (a).size(), 2u);
}

TEST (PanelDevices, SwitchingInputsClosesTheOldOneFirst)
{
    PanelHarness h;
    const auto x = h.midi.addInputDevice ("X");
    const auto y = h.midi.addInputDevice ("Y");
    auto& panel = h.open();

    panel.midiInputList()->setSelectedId (2);
    pumpMessages (50);
    // X is stopped and closed before Y is opened and started; "release X" comes only after Y has
    // started.
    EXPECT_EQ (eventsOf (h), list ({ "open " + x, "start " + x, "stop " + x, "close " + x, "open " + y, "start " + y,
                                     "release " + x }));
    EXPECT_TRUE (h.midi.isStarted (y));
    EXPECT_FALSE (h.midi.isOpen (x));

    // Choosing Y again leaves Y open once, not reopened.
    panel.midiInputList()->setSelectedId (2);
    pumpMessages (50);
    EXPECT_EQ (h.midi.getOpenCount (y), 1);
}

// The framework's Linux input thread is shared and cannot restart while it is
// ending, so an input started right after the last one stopped could stay deaf.
TEST (PanelDevices, EveryNewlyChosenInputReceivesAndTheOldOneIsNotHeard)
{
    PanelHarness h;
    const juce::String inputs[] = { h.midi.addInputDevice ("X"), h.midi.addInputDevice ("Y") };
    h.midi.addOutputDevice ("Out");
    auto& panel = h.open();

    // X to Y, Y to X, then X, Y again after re-choosing the same entry.
    const int choices[] = { 2, 1, 2, 1, 1, 2 };
    // Counts the choices made, so each one expects a different last byte: 1 on the first choice, 6
    // on the last.
    int sent = 0;

    for (const int id : choices)
    {
        panel.midiInputList()->setSelectedId (id);
        // Only one message is pumped, so the device sends right after the change arrives and the
        // new input has no time to settle first.
        pumpMessages (1); // the change notification, then at once the device speaks

        // For id 1 the chosen input is inputs[0] and the other is inputs[2 - 1] = inputs[1]; for
        // id 2 the chosen one is inputs[1] and the other is inputs[0].
        const auto& chosen = inputs[id - 1];
        const auto& other = inputs[2 - id];
        // Expected status text, with the counter as two hex digits: the third choice expects "42
        // 23 73 02 03".
        const auto text = juce::String::formatted ("42 23 73 02 %02x", ++sent);
        // The unchosen input sends 0x7f as its last byte, a value the counter never reaches in six
        // choices, so the status text would show if that input were still heard.
        h.midi.sendToProgram (other, sysEx ({ 0x42, 0x23, 0x73, 0x02, 0x7f }));
        // The chosen input must take the message; ASSERT stops the loop at once instead of waiting
        // on a status text that can never come.
        ASSERT_EQ (h.midi.sendToProgram (chosen, sysEx ({ 0x42, 0x23, 0x73, 0x02, (uint8_t) sent })), 1);
        EXPECT_TRUE (pumpUntil ([&] { return panel.statusBox()->getText() == text; }, 3000))
            << "choice " << sent << " of input " << id << ": the status box shows \""
            << panel.statusBox()->getText() << "\"";
    }

    pumpMessages (50);
    // After the loop, no message from an unchosen input may have reached the status box.
    EXPECT_NE (panel.statusBox()->getText(), "42 23 73 02 7f") << "a closed input was heard";
}

TEST (PanelDevices, InputsWithoutOutputsOpenTheInputAndSendNothing)
{
    PanelHarness h;
    const auto in = h.midi.addInputDevice ("Only In");
    auto& panel = h.open();

    EXPECT_TRUE (h.midi.isStarted (in));
    // Without outputs the output list has no entries and no text, yet the input is still started.
    EXPECT_EQ (panel.midiOutputList()->getNumItems(), 0);
    EXPECT_EQ (panel.midiOutputList()->getText(), "");
    EXPECT_EQ (panel.statusBox()->getText(), "") << "an empty list is not a failure";
}

TEST (PanelDevices, NoDevicesAtAllLeaveBothListsEmptyAndClosed)
{
    PanelHarness h;
    auto& panel = h.open();

    for (auto* list : { panel.midiInputList(), panel.midiOutputList() })
    {
        EXPECT_EQ (list->getNumItems(), 0);
        EXPECT_EQ (list->getText(), "");
        // With no entries, both lists show the framework's placeholder text.
        EXPECT_EQ (list->getTextWhenNoChoicesAvailable(), "(no choices)");
    }
    // No port was opened, started or closed.
    EXPECT_TRUE (eventsOf (h).isEmpty());
    EXPECT_EQ (panel.statusBox()->getText(), "");
}

TEST (PanelDevices, DevicesThatFailToOpenAreReportedAndNothingIsSent)
{
    struct Case
    {
        const char* name;
        bool inputFails, outputFails;
        const char* status;
    };
    // Each case makes exactly one side fail to open and gives the status text expected for that
    // side.
    for (auto c : { Case { "output", false, true, "Error : MIDI Out open failed" },
                    Case { "input", true, false, "Error : MIDI In open failed" } })
    {
        SCOPED_TRACE (c.name);
        PanelHarness h;
        const auto in = h.midi.addInputDevice ("In");
        const auto out = h.midi.addOutputDevice ("Out");
        h.midi.setOpenFails (in, c.inputFails);
        h.midi.setOpenFails (out, c.outputFails);
        auto& panel = h.open();

        EXPECT_EQ (panel.statusBox()->getText(), c.status);
        // The failing device stays closed, and the other one still opens.
        EXPECT_EQ (h.midi.isOpen (in), ! c.inputFails);
        EXPECT_EQ (h.midi.isOpen (out), ! c.outputFails);
        // The attach goes out only when the output actually opened.
        EXPECT_EQ (h.sentTo (out).size(), c.outputFails ? 0u : 1u);
        EXPECT_EQ (panel.midiOutputList()->getText(), "Out") << "the lists keep the chosen names";
        EXPECT_EQ (panel.midiInputList()->getText(), "In");
    }
}

TEST (PanelDevices, FailedOutputIsNotUsedByLaterSendersAndCanBeRetried)
{
    PanelHarness h;
    const auto a = h.midi.addOutputDevice ("A");
    const auto b = h.midi.addOutputDevice ("B");
    auto& panel = h.open();
    // The failure is set after start-up, so A opens normally and only the switch to B fails.
    h.midi.setOpenFails (b, true);

    panel.midiOutputList()->setSelectedId (2);
    pumpMessages (50);
    EXPECT_FALSE (h.midi.isOpen (a)) << "the old output is closed even though the new one failed";
    EXPECT_EQ (panel.statusBox()->getText(), "Error : MIDI Out open failed");

    // No song is loaded in this test, so Update is enabled by hand to reach the send path; the
    // send must find no output rather than use the one that failed.
    panel.destinationList()->setSelectedId (1);
    pumpMessages (20);
    panel.updateButton()->setEnabled (true);
    panel.updateButton()->triggerClick();
    pumpMessages (50);
    EXPECT_EQ (panel.statusBox()->getText(), "Error : No MIDI Out Device");
    // The failed output never received anything.
    EXPECT_TRUE (h.sentTo (b).empty());

    // To retry, the failure is cleared and the list is moved away to A and back to B, because
    // choosing the entry already selected changes nothing.
    h.midi.setOpenFails (b, false);
    panel.midiOutputList()->setSelectedId (1);
    pumpMessages (50);
    panel.midiOutputList()->setSelectedId (2);
    pumpMessages (50);
    EXPECT_EQ (h.sentTo (b), std::vector<Bytes> { attachOnWire });
}

TEST (PanelDevices, ChoosingADestinationOpensAndClosesNothing)
{
    PanelHarness h;
    h.midi.addInputDevice ("In");
    h.midi.addOutputDevice ("Out");
    auto& panel = h.open();
    const auto before = eventsOf (h);

    // The three destination IDs are each chosen in turn; not one of them may touch a port or the
    // status box.
    for (int id : { 1, 2, 3 })
    {
        panel.destinationList()->setSelectedId (id);
        pumpMessages (20);
    }
    EXPECT_EQ (eventsOf (h), before);
    EXPECT_EQ (panel.statusBox()->getText(), "");
}
