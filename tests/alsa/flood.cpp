// SPDX-License-Identifier: GPL-3.0-or-later
// Floods a MIDI output with short SysEx messages until it is killed, so a test
// can close the program while its input is busy. Usage: flood PORT-NAME
#include <juce_audio_devices/juce_audio_devices.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s PORT-NAME\n", argv[0]);
        return 2;
    }

    std::unique_ptr<juce::MidiOutput> out;
    for (auto& d : juce::MidiOutput::getAvailableDevices())
        if (d.name == argv[1])
            out = juce::MidiOutput::openDevice (d.identifier);

    if (out == nullptr)
    {
        std::fprintf (stderr, "flood: no output '%s'\n", argv[1]);
        return 1;
    }

    std::printf ("flooding\n");
    std::fflush (stdout);
    const juce::uint8 body[] = { 0x42, 0x23, 0x73, 0x02, 0x01 };

    // As fast as a MIDI cable carries them: 7 bytes of 10 bits at 31250 baud.
    for (;;)
    {
        out->sendMessageNow (juce::MidiMessage::createSysExMessage (body, (int) sizeof (body)));
        std::this_thread::sleep_for (std::chrono::microseconds (2240));
    }
}
