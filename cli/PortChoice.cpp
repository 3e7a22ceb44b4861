// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortChoice.h"
#include "MidiSystemNotes.h"

namespace tunewright::cli
{

namespace
{
// Builds the candidate list for a message: one line per device, each starting with a newline and
// two spaces, then the identifier as shownIdentifier renders it and the name; no devices give an
// empty string.
juce::String listOf (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::String text;
    for (const auto& d : devices)
        text << "\n  " << shownIdentifier (d.identifier) << "  " << d.name;
    return text;
}
} // namespace

// The tests run in a fixed order: an exact identifier first, then a single name containing the
// query, then a single name equal to it. For example, the query "synth" against "Synth" and "Synth
// Pro" finds two containing names but one equal name, so "Synth" is chosen.
PortChoice choosePort (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& query,
                       const char* direction)
{
    // "14:0" as ALSA's tools write it, or "14-0" as the framework does.
    const auto identifier = frameworkIdentifier (query);
    for (const auto& d : devices)
        if (d.identifier == identifier)
            return { d.identifier, {} };

    // Both lists are filled in one pass, and a name equal to the query also contains it, so
    // `equal` is always a subset of `containing`.
    juce::Array<juce::MidiDeviceInfo> containing, equal;

    for (const auto& d : devices)
    {
        if (d.name.containsIgnoreCase (query))
            containing.add (d);
        if (d.name.equalsIgnoreCase (query))
            equal.add (d);
    }

    if (containing.size() == 1)
        return { containing.getReference (0).identifier, {} };

    if (equal.size() == 1)
        return { equal.getReference (0).identifier, {} };

    if (containing.isEmpty())
    {
        if (devices.isEmpty())
            return { {}, juce::String ("no MIDI ") + direction + " matches '" + query + "': there are no MIDI "
                             + direction + "s; " + noPortsAdvice() };

        return { {}, juce::String ("no MIDI ") + direction + " matches '" + query + "'; the " + direction
                         + "s are:" + listOf (devices) };
    }

    // Here at least two names contain the query, and either none or several equal it, so only the
    // containing ones are listed.
    return { {}, juce::String ("'") + query + "' matches several MIDI " + direction
                     + "s; give an identifier or more of the name:" + listOf (containing) };
}

} // namespace tunewright::cli
