// SPDX-License-Identifier: GPL-3.0-or-later
#include "MidiSystemNotes.h"

#if defined (__linux__)
 #include <alsa/asoundlib.h>
 #include <unistd.h>
#endif

namespace tunewright::cli
{
namespace
{
#if defined (__linux__)
// Takes ALSA's error-handler arguments and prints nothing, so installing it silences ALSA's own
// lines.
extern "C" void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}
#endif

bool isPair (const juce::String& text, juce::juce_wchar separator)
{
    // True only with digits on both sides of the first separator: "14-0" passes, while "-0", "14-"
    // and "a-0" do not; a second separator falls in the right side and fails the digit check.
    const int at = text.indexOfChar (separator);
    return at > 0 && at < text.length() - 1 && text.substring (0, at).containsOnly ("0123456789")
           && text.substring (at + 1).containsOnly ("0123456789");
}
} // namespace

void keepMidiSystemErrorsBack (bool verbose)
{
   #if defined (__linux__)
    // A null handler gives ALSA back its default printing.
    snd_lib_error_set_handler (verbose ? nullptr : &ignoreAlsaError);
   #else
    (void) verbose;
   #endif
}

std::string noPortsAdvice()
{
   #if defined (__linux__)
    // The missing device file is checked before access to it, so the advice names the earlier
    // cause.
    if (::access ("/dev/snd/seq", F_OK) != 0)
        return "there is no ALSA sequencer (/dev/snd/seq): is the snd-seq kernel module loaded "
               "(sudo modprobe snd-seq)? -v shows ALSA's own messages";
    if (::access ("/dev/snd/seq", R_OK | W_OK) != 0)
        return "the ALSA sequencer (/dev/snd/seq) may not be opened by this user: add yourself to the "
               "group that owns it, usually audio (sudo usermod -aG audio $USER), and log in again";
    return "the ALSA sequencer is there, but no MIDI device is connected (aconnect -l lists what it has)";
   #else
    return "no MIDI device is connected, or its driver is not installed";
   #endif
}

juce::String shownIdentifier (const juce::String& identifier)
{
    // Only digit pairs change: "14-0" shows as "14:0", while "Midi-Through" stays as it is.
    return isPair (identifier, '-') ? identifier.replaceCharacter ('-', ':') : identifier;
}

juce::String frameworkIdentifier (const juce::String& written)
{
    // The reverse of shownIdentifier: a written "14:0" becomes "14-0".
    return isPair (written, ':') ? written.replaceCharacter (':', '-') : written;
}

} // namespace tunewright::cli
