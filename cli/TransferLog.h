// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/TransferSession.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tunewright::cli
{

// install --log: one line per message in and out (local time in ISO 8601 to
// the millisecond, "in" or "out", hex bytes, description), written and
// flushed as it happens, so the file is complete up to the moment anything
// goes wrong. Any thread.
class TransferLog final : public session::MessageObserver
{
public:
    ~TransferLog() override;

    // "-" is standard error. A file is opened without being emptied, and
    // emptied only once it is known not to be the song file, whose identity
    // (identify().key) is `song`. False with the reason in `problem`.
    bool open (const std::string& path, const std::string& song, std::string& problem);

    void messageReceived (const juce::MidiMessage& message) override;
    void messageSent (const juce::MidiMessage& message) override;

    // A line of its own, marked "--", for what is not a message.
    void note (const juce::String& text);

private:
    void write (const char* direction, const juce::MidiMessage& message);
    void line (const char* direction, const juce::String& text);

    std::mutex mutex;
    std::FILE* file = nullptr;
};

} // namespace tunewright::cli
