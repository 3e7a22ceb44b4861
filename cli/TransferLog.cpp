// SPDX-License-Identifier: GPL-3.0-or-later
#include "TransferLog.h"
#include "Cli.h"
#include "OutputFile.h"

#include "device/MessageDescription.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <sys/stat.h>

#ifdef _WIN32
 #include <io.h>
#else
 #include <unistd.h>
#endif

namespace tunewright::cli
{

bool TransferLog::open (const std::string& path, const std::string& song, std::string& problem)
{
    // The name is set before anything can fail, so every problem message shows the path
    // shell-quoted or as "to standard error".
    name = path == "-" ? std::string ("to standard error") : shellQuoted (path);

    if (path == "-")
        file = stderr;
    else
        file = std::fopen (path.c_str(), "a");

    if (file == nullptr)
    {
        problem = "cannot write " + name + ": " + std::strerror (errno);
        return false;
    }

    if (file != stderr)
    {
        // The paths are compared by identity key rather than by spelling, so another path to the
        // song file is still refused. A character device is exempt.
        if (const auto log = identify (path); ! log.characterDevice && log.key == song)
        {
            problem = "--log names the song file; it would be overwritten";
            return false;
        }

        struct stat info {};
       #ifdef _WIN32
        const auto empty = [] (int fd) { return ::_chsize (fd, 0); };
       #else
        const auto empty = [] (int fd) { return ::ftruncate (fd, 0); };
       #endif
        // Only a regular file is emptied; a device or a pipe is written as it is. A failed
        // truncation reports its errno.
        if (::fstat (fileno (file), &info) == 0 && S_ISREG (info.st_mode) && empty (fileno (file)) != 0)
        {
            problem = "cannot write " + name + ": " + std::strerror (errno);
            return false;
        }
    }

    // A log that takes no line (/dev/full) is known before anything is sent.
    errno = 0;
    // errno is cleared first, so a failure that sets none is reported as EIO.
    if (std::fprintf (file, "# tunewright-cli install log: time (ISO 8601)\tin/out\tbytes\tdescription\n") < 0
        || std::fflush (file) != 0 || std::ferror (file) != 0)
    {
        problem = "cannot write " + name + ": " + std::strerror (errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

void TransferLog::close()
{
    // The lock keeps any line from being written while the file is closing.
    const std::lock_guard<std::mutex> sl (mutex);
    if (file != nullptr && file != stderr)
    {
        errno = 0;
        // Standard error is never closed. A failed close is recorded only when nothing failed
        // before, so the first cause is the one reported.
        if (std::fclose (file) != 0 && ! failed)
            recordFailure (errno);
    }
    // From here on the file is null, so later lines are dropped and a second close does nothing.
    file = nullptr;
}

TransferLog::~TransferLog()
{
    close();
}

std::optional<std::string> TransferLog::takeFailure()
{
    const std::lock_guard<std::mutex> sl (mutex);
    // The reason is handed out once and the slot is emptied, while failed stays true for
    // incomplete().
    return std::exchange (failure, std::nullopt);
}

// Under the lock.
void TransferLog::recordFailure (int errorNumber)
{
    // Setting failed stops line() from writing anything further, so the log ends at the failure
    // instead of going on with a gap.
    failed = true;
    failure = "cannot write " + name + ": " + std::strerror (errorNumber != 0 ? errorNumber : EIO)
              + "; the log ends there, the transfer goes on";
}

void TransferLog::messageReceived (const juce::MidiMessage& message) { write ("in", message); }
void TransferLog::messageSent (const juce::MidiMessage& message) { write ("out", message); }

void TransferLog::note (const juce::String& text)
{
    line ("--", text);
}

void TransferLog::write (const char* direction, const juce::MidiMessage& message)
{
    // The raw bytes are written in upper-case hex, followed by a tab and the readable description.
    line (direction, juce::String::toHexString (message.getRawData(), message.getRawDataSize()).toUpperCase()
                         + "\t" + device::describeMidiMessage (message));
}

void TransferLog::line (const char* direction, const juce::String& text)
{
    const std::lock_guard<std::mutex> sl (mutex);
    // A line is dropped once the log is closed or has already failed.
    if (file == nullptr || failed)
        return;
    // Local time with its offset, so a log lines up with the user's other logs.
    const auto time = juce::Time::getCurrentTime().toISO8601 (true);
    errno = 0;
    // Each line is flushed as it is written, so the file holds everything up to the failure. A
    // failed write records errno, or EIO when errno is 0.
    if (std::fprintf (file, "%s\t%s\t%s\n", time.toRawUTF8(), direction, text.toRawUTF8()) < 0
        || std::fflush (file) != 0 || std::ferror (file) != 0)
        recordFailure (errno);
}

} // namespace tunewright::cli
