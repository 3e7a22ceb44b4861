// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace tunewright::cli
{

// What a user needs to know about the system's MIDI, beside the ports.

// ALSA prints its own error lines ("ALSA lib seq_hw.c:466:(snd_seq_hw_open)
// open /dev/snd/seq failed") on standard error whatever the program makes of
// them. Unless `verbose`, they are kept back; the program says it in its own
// words instead. Call before the first port is listed. No effect elsewhere.
void keepMidiSystemErrorsBack (bool verbose);

// When there are no ports at all: what to check, in one or two lines
// (empty where there is nothing to suggest).
std::string noPortsAdvice();

// Identifiers as ALSA's own tools write them: JUCE 7.0.5 names a sequencer
// port "client-port" (juce_linux_Midi.cpp, getFormattedPortIdentifier);
// aconnect, aplaymidi -p and ALSA's documents write "client:port".
juce::String shownIdentifier (const juce::String& identifier);

// The identifier JUCE knows for one a user wrote as "client:port" (or as
// JUCE's own "client-port"); anything else unchanged.
juce::String frameworkIdentifier (const juce::String& written);

} // namespace tunewright::cli
