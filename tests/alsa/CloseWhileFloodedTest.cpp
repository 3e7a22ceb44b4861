// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the ALSA VM, in a real window: the device floods the program's first
// input while the user closes the window. JUCE's client waits up to 3 s for its
// input thread to stop before it ends it by force, so a close that takes that
// long means a thread that did not stop; the slowest close is printed as a figure.
#include "app/VTZareZuzaAppWindow.h"
#include "midi/JuceMidiSystem.h"
#include "support/GuiTestSupport.h"
#include "ui/VTZareZuzaComponent.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

// ~AlsaClient's stopThread (3000) in JUCE 7.0.5.
constexpr long long forcedAfterMs = 3000;

TEST (AlsaClose, ClosingWhileTheInputIsFloodedEndsPromptly)
{
    if (juce::MidiInput::getAvailableDevices().isEmpty())
        GTEST_SKIP() << "no ALSA sequencer: this test runs in scripts/alsa-vm.sh";

    // Another process, as a device is: the framework's client then really goes
    // when the program's last port closes.
    juce::ChildProcess flood;
    ASSERT_TRUE (flood.start (juce::StringArray { TUNEWRIGHT_FLOOD, "Midi Through Port-0" }));
    tunewright::test::pumpMessages (300);
    ASSERT_TRUE (flood.isRunning()) << flood.readAllProcessOutput();

    long long slowestMs = 0;
    for (int run = 0; run < 10; ++run)
    {
        auto midi = std::make_unique<tunewright::midi::JuceMidiSystem>();
        auto window = std::make_unique<VTZareZuzaAppWindow> (*midi);
        window->setVisible (true);
        tunewright::test::pumpMessages (400); // the first input opens and the flood arrives

        auto* panel = dynamic_cast<VTZareZuzaComponent*> (window->getContentComponent());
        ASSERT_NE (panel, nullptr);
        ASSERT_EQ (panel->midiInputList()->getText(), "Midi Through Port-0");
        ASSERT_EQ (panel->statusBox()->getText(), "42 23 73 02 01") << "the flood reaches the panel";

        const auto start = Clock::now();
        window.reset();
        midi.reset();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
        slowestMs = std::max (slowestMs, (long long) ms);
        EXPECT_LT (ms, forcedAfterMs) << "run " << run << ": the input thread was ended by force";
    }

    flood.kill();
    std::printf ("closing while flooded: slowest of 10 closes %lld ms\n", slowestMs);
}
} // namespace
