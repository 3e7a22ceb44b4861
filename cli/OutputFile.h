// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tunewright::cli
{

// Names one file the same way however it is spelt: device and inode when it
// exists (links followed), otherwise its absolute path with links resolved.
struct FileIdentity
{
    std::string key;
    bool characterDevice = false; // /dev/null and the like take any number of writers
};

FileIdentity identify (const std::string& path);

// An input's identity: as identify(), but "-" names the file standard input
// reads when that is a regular file, and otherwise nothing (an empty key).
FileIdentity identifyInput (const std::string& path);

// An output's identity: as identify(), but "-" names the file standard output
// writes to when that is a regular file (`>> song.mid`), and otherwise the
// stream itself, which is no input's.
FileIdentity identifyOutput (const std::string& path);

// The regular file standard error writes to, or nothing (an empty key).
FileIdentity identifyStandardError();

// Creates `path` for writing only if nothing at all is there, not even a
// dangling symbolic link (O_CREAT | O_EXCL | O_NOFOLLOW), with the mode a new
// file gets. The descriptor, or -1 with errno set.
int createExclusively (const std::string& path);

// A new, empty file of an unpredictable name in `folder`, made with
// createExclusively; its path goes to `path`. The descriptor, or -1 with errno set.
int createStagingFile (const std::string& folder, std::string& path);

// Deletes every staged copy of this process not yet put in place. Only
// async-signal-safe calls: for a signal handler that ends the process.
void removeStagedCopies() noexcept;

// From now on Ctrl-C or SIGTERM (a command waiting for a FIFO's writer or
// reader, say, or for the disk) ends the command as it ends install: exit
// status 128 plus the signal's number, not death by the signal, and no staged
// copy left behind. Windows' Ctrl-Break counts as SIGTERM there too.
void endOnSignals();

// One output file of a command, written whole or not at all, as cp would
// write it: a regular file (or a new one) is staged beside its destination,
// links resolved, and renamed over it, so it is never seen half-written and
// keeps its mode, owner and group. An existing file the caller may not write is
// refused; one whose owner only root could give back is written in place, as
// cp does, under a lock on the file so two writers take turns. Standard output
// ("-"), character devices and FIFOs are written directly.
class OutputFile
{
public:
    explicit OutputFile (std::string destination);
    ~OutputFile(); // an uncommitted staged copy is deleted

    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    // Writes the staged copy; a direct output only remembers the bytes.
    bool stage (const std::uint8_t* data, std::size_t size, std::string& error);

    // Puts the output in place. `standardOutput` receives "-".
    bool commit (std::ostream& standardOutput, std::string& error);

    bool isStandardOutput() const noexcept { return destination == "-"; }

    // Written straight to its destination, so a commit cannot be taken back.
    bool isDirect() const noexcept { return direct || inPlace; }

private:
    bool fail (std::string& error, int errorNumber);
    void forgetStaged (bool remove) noexcept;

    std::string destination;
    std::string target;         // links resolved
    std::string staged;         // the staged copy's path while it exists
    int existing = -1;          // the file being replaced, opened for writing
    bool direct = false, inPlace = false;
    const std::uint8_t* bytes = nullptr;
    std::size_t byteCount = 0;
};

} // namespace tunewright::cli
