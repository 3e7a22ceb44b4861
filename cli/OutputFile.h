// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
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

// One output file of a command, written whole or not at all. A regular file
// (or a new one) is written beside its destination, links resolved, and
// renamed over it, so it is never seen half-written and keeps its mode.
// Standard output ("-"), character devices and FIFOs are written directly.
class OutputFile
{
public:
    explicit OutputFile (std::string destination);
    ~OutputFile();

    // Writes the staged copy; a direct output only remembers the bytes.
    bool stage (const std::uint8_t* data, std::size_t size, std::string& error);

    // Puts the output in place. `standardOutput` receives "-".
    bool commit (std::ostream& standardOutput, std::string& error);

    bool isStandardOutput() const noexcept { return destination == "-"; }

    // Written straight to its destination, so a commit cannot be taken back.
    bool isDirect() const noexcept { return direct; }

private:
    std::string destination;
    juce::File target;                          // links resolved
    std::unique_ptr<juce::TemporaryFile> staged;
    bool direct = false;
    const std::uint8_t* bytes = nullptr;
    std::size_t byteCount = 0;
};

} // namespace tunewright::cli
