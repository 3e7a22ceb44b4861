// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/TransferSession.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace tunewright::cli
{

// install --log: one line per message in and out (local time in ISO 8601 to
// the millisecond, "in" or "out", hex bytes, description), written and
// flushed as it happens, so the file is complete up to the moment anything
// goes wrong. A write that fails (a full disk) ends the log there: it is
// never a log with a hole. Any thread.
class TransferLog final : public session::MessageObserver
{
public:
    ~TransferLog() override;

    // "-" is standard error. A file is opened without being emptied, and
    // emptied only once it is known not to be the song file, whose identity
    // (identify().key) is `song`; then its first line is written. False with
    // the reason in `problem`.
    bool open (const std::string& path, const std::string& song, std::string& problem);

    // Closes a file, which may still fail to take what was written.
    void close();

    // Why the log ended early, the first time it is asked after that; for
    // the message thread to say once. Any thread.
    std::optional<std::string> takeFailure();

    // A write failed: the log is not the whole transfer.
    bool incomplete() const noexcept { return failed; }

    void messageReceived (const juce::MidiMessage& message) override;
    void messageSent (const juce::MidiMessage& message) override;

    // A line of its own, marked "--", for what is not a message.
    void note (const juce::String& text);

private:
    void write (const char* direction, const juce::MidiMessage& message);
    void line (const char* direction, const juce::String& text);

    void recordFailure (int errorNumber);

    std::mutex mutex;
    std::FILE* file = nullptr;
    std::string name;           // as messages show it
    std::atomic<bool> failed { false };
    std::optional<std::string> failure; // not yet taken
};

} // namespace tunewright::cli
