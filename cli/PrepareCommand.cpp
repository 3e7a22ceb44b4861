// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrepareCommand.h"
#include "Cli.h"
#include "OutputFile.h"

#include "song/SongPreparer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sys/stat.h>

#ifdef _WIN32
 #include <fcntl.h>
 #include <io.h>
#endif

namespace tunewright::cli
{

namespace
{
using namespace song;

// What is longer is not read into memory: a song the unit keeps (16383
// bytes) comes from a file of a few hundred KB at most, and each source event
// costs about 50 bytes while the tracks are merged.
constexpr std::size_t maxInputBytes = 8 * 1024 * 1024;

// Only the last path component is shown in the summary, quoted for the shell.
std::string nameOf (const std::string& path)
{
    return path == "-" ? "(standard input)" : shellQuoted (std::filesystem::path (path).filename().string());
}

// What was done, whatever the outcome past reading the file.
void printSummary (const std::string& path, const Preparation& p, std::ostream& text)
{
    text << "Source: " << nameOf (path) << ", format " << p.format << ", " << p.tracks
         << (p.tracks == 1 ? " track" : " tracks") << ", division " << p.division << '\n';
    text << "Events: " << p.eventsIn << " in, " << p.eventsOut << " out\n";
    // The prepared size is measured against maxSongContent, the most the unit keeps.
    text << "Prepared: " << p.file.size() << " of " << maxSongContent << " bytes, format 0, division " << minDivision
         << '\n';
}

// One line for each track, for each channel in use, for the text events and
// for the rest: bytes, and their share of what the unit keeps.
void printCosts (const Preparation& p, const PrepareOptions& options, std::ostream& text)
{
    const auto has = [] (const std::vector<int>& list, int n) {
        return std::find (list.begin(), list.end(), n) != list.end();
    };
    // Prints one aligned row. The name is padded to 12 characters, and the share is bytes over
    // maxSongContent, so half of maxSongContent prints 50.0 %. A non-empty note follows after two
    // spaces.
    const auto line = [&] (const std::string& name, int64_t bytes, const char* note) {
        char row[160];
        std::snprintf (row, sizeof (row), "  %-12s %7lld bytes %5.1f %% of %d%s%s\n", name.c_str(), (long long) bytes,
                       100.0 * double (bytes) / maxSongContent, maxSongContent, *note != 0 ? "  " : "", note);
        text << row;
    };

    text << "Costs: what leaving each out saves (for one left out: what taking it back adds)\n";
    // Every track gets a row, even one that costs nothing.
    for (std::size_t t = 0; t < p.costs.tracks.size(); ++t)
        line ("track " + std::to_string (t + 1), p.costs.tracks[t],
              has (options.leaveOutTracks, int (t) + 1) ? "left out" : "");
    // Only channels with a nonzero cost are listed; the costs are indexed 0 to 15 for channels 1
    // to 16.
    for (int c = 1; c <= 16; ++c)
        if (const auto bytes = p.costs.channels[std::size_t (c - 1)]; bytes > 0)
            line ("channel " + std::to_string (c), bytes, has (options.leaveOutChannels, c) ? "left out" : "");
    line ("text events", p.costs.text, options.dropText ? "left out" : "");
    line ("other", p.costs.other, "header, end, tempo, time signatures, SysEx...");
}

// Each change on its own line; false when the file was refused, with the
// reason. With costs, what each part takes follows the summary.
bool report (const std::string& path, const Preparation& p, std::ostream& text, std::ostream& err,
             const PrepareOptions* costs = nullptr)
{
    // Every diagnostic line on `err` starts with this prefix; "-" is spelt out as standard input.
    const std::string prefix
        = "tunewright-cli: " + (path == "-" ? std::string ("standard input") : shellQuoted (path)) + ": ";

    // Refused while reading: there is nothing to sum up.
    if (! p.succeeded() && p.outcome != Preparation::tooLarge && p.file.empty())
    {
        err << prefix << "cannot be prepared: " << p.problem << '\n';
        return false;
    }

    if (p.unknownChunks > 0)
        err << prefix << "skipped " << p.unknownChunks
            << (p.unknownChunks == 1 ? " chunk that holds" : " chunks that hold") << " no track\n";

    // Each change comes before the summary, in the order prepareSong listed it.
    for (const auto& c : p.changes)
        err << prefix << placeOf (c) << c.what << '\n';

    if (p.textEventsDropped > 0)
        err << prefix << "left out " << p.textEventsDropped << " text event" << (p.textEventsDropped == 1 ? "" : "s")
            << " (--drop-text)\n";

    printSummary (path, p, text);
    // The costs table is printed only when the caller asked for it and there is a timeline to
    // cost.
    if (costs != nullptr && ! p.timeline.empty())
        printCosts (p, *costs, text);

    if (p.outcome == Preparation::tooLarge)
    {
        err << prefix << "does not fit: " << p.problem << "; ";
        // There are three cases. Either no whole bar fits, or every event fits but the end lies
        // later, or the song fits up to fitsUntil, which a cut could use.
        if (p.noWholeBarFits)
            err << "even its first bar, with its notes ended there, is over that, so --cut-to-fit has no whole bar "
                   "to end it at\n";
        else if (p.lastEventFits)
            err << "every event fits, but the song ends later, at " << describePosition (p.fitsUntil) << '\n';
        else
            err << "it fits up to " << describePosition (p.fitsUntil) << '\n';
        return false;
    }

    // Any other failure is reported after the summary, so what was read is still shown.
    if (! p.succeeded())
    {
        err << prefix << "cannot be prepared: " << p.problem << '\n';
        return false;
    }

    return true;
}

} // namespace

bool readWholeInput (const std::string& path, std::vector<uint8_t>& bytes, std::string& problem)
{
    std::FILE* file = nullptr;

    // Standard input is read in place, and it is never closed below.
    if (path == "-")
    {
        file = stdin;
       #ifdef _WIN32
        // Binary mode keeps Windows from translating CR LF or stopping at a 0x1A byte inside the
        // MIDI data.
        _setmode (_fileno (stdin), _O_BINARY);
       #endif
    }
    else
    {
        struct stat info {};
        // A directory is refused by name here, because opening one for reading can succeed and
        // fail only when it is read.
        if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
        {
            problem = "is a directory";
            return false;
        }
        file = std::fopen (path.c_str(), "rb");
    }

    if (file == nullptr)
    {
        problem = std::strerror (errno);
        return false;
    }

    bytes.clear();
    uint8_t block[65536];
    bool tooLong = false;

    for (;;)
    {
        // Reads 64 KiB blocks until a short read, which means end of file or an error; ferror
        // tells the two apart. The loop stops as soon as the total passes maxInputBytes, so at
        // most one block more than the limit is held. A file of exactly 8 MiB reads 128 full
        // blocks, never exceeds the limit, ends on a zero-length read and is accepted.
        const std::size_t n = std::fread (block, 1, sizeof (block), file);
        bytes.insert (bytes.end(), block, block + n);
        if (bytes.size() > maxInputBytes)
        {
            tooLong = true;
            break;
        }
        if (n < sizeof (block))
            break;
    }

    const bool failed = std::ferror (file) != 0;
    if (file != stdin)
        std::fclose (file);

    // Being too long takes precedence over a read error in the message.
    if (tooLong)
        problem = "more than " + std::to_string (maxInputBytes / (1024 * 1024)) + " MB: not a song file";
    else if (failed)
        problem = "read failed";

    return ! tooLong && ! failed;
}

bool prepareInMemory (const std::string& path, std::vector<uint8_t>& prepared, std::ostream& text, std::ostream& err)
{
    std::vector<uint8_t> source;
    std::string problem;

    if (! readWholeInput (path, source, problem))
    {
        err << "tunewright-cli: cannot read " << shellQuoted (path) << ": " << problem << '\n';
        return false;
    }

    // Runs with the default options: no text dropped, no cut, nothing left out and no costs.
    auto p = prepareSong (source.data(), source.size());
    if (! report (path, p, text, err))
        return false;

    // The prepared bytes are moved out; the rest of the Preparation is discarded.
    prepared = std::move (p.file);
    return true;
}

int64_t RecordingSource::read (uint8_t* destination, int64_t count)
{
    const int64_t n = inner.read (destination, count);
    // Only up to `count` bytes are copied even if the inner source reports more. A zero or
    // negative result records nothing and is passed on unchanged.
    if (n > 0)
        seen.insert (seen.end(), destination, destination + std::min (n, count));
    return n;
}

void adviseAfterLoad (const std::string& path, const LoadOutcome& outcome, const std::vector<uint8_t>& seen,
                      std::ostream& err)
{
    // Nothing is said when the file could not be read at all.
    if (outcome.kind == LoadOutcome::ReadFailed)
        return;

    if (outcome.succeeded())
    {
        for (const auto& reading : nonStandardReadings (seen.data(), seen.size()))
            err << "tunewright-cli: warning: " << shellQuoted (path) << ": " << reading
                << "; --prepare reads it as the standard does\n";
        return;
    }

    // A file refused for its size was not read: read it now if it is a
    // regular file; a pipe, FIFO or device cannot give its bytes again.
    std::vector<uint8_t> whole;
    std::string problem;
    // The recorded bytes stand for the whole file only when its length is known and all of it was
    // read. For example, a length of 20000 with 20000 bytes seen needs no second read, while a
    // length of -1 never counts as complete.
    const bool complete = outcome.fileLength >= 0 && seen.size() == std::size_t (outcome.fileLength);
    struct stat info {};
    const bool regular = path != "-" && ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);

    // Without the whole file, and with no way to read it again, no hint is given; a failed reread
    // is silent too.
    if (! complete && (! regular || ! readWholeInput (path, whole, problem)))
        return;

    const auto& bytes = complete ? seen : whole;
    const auto p = prepareSong (bytes.data(), bytes.size());

    // The hint appears only when prepare with its default options would produce a file the unit
    // takes.
    if (p.succeeded())
        err << "tunewright-cli: hint: " << shellQuoted (path) << " (format " << p.format << ", " << p.tracks
            << (p.tracks == 1 ? " track" : " tracks") << ", division " << p.division << ") is taken once prepared ("
            << p.file.size() << " of " << maxSongContent << " bytes): add --prepare, or run tunewright-cli prepare\n";
}

//==============================================================================
int runPrepare (const std::string& input, const std::string& output, const PrepareOptions& options,
                bool showCosts, std::ostream& out, std::ostream& err)
{
    // However they are spelt: links, "./", hard links, `>> IN` with OUT or the text on standard output.
    if (const auto in = identifyInput (input); ! in.key.empty())
    {
        // An empty input key, for standard input that is not a regular file, skips both checks.
        // Otherwise the output is refused when it would overwrite the input before or while it is
        // read.
        if (identifyOutput ("-").key == in.key)
            return usageError (err, "prepare", "standard output is the input file");
        // Character devices such as /dev/null may be both input and output, since writing them
        // destroys nothing.
        if (const auto to = identifyOutput (output); in.key == to.key && ! to.characterDevice)
            return usageError (err, "prepare", "OUT names the input file");
    }

    // When OUT is standard output, the summary goes to `err`, so standard output carries only the
    // file's bytes.
    std::ostream& text = output == "-" ? err : out;
    // This is set before the read, which may block on a FIFO, so that an interruption exits with
    // 128 plus the signal's number and leaves no staged copy.
    endOnSignals();

    std::vector<uint8_t> source;
    std::string problem;
    if (! readWholeInput (input, source, problem))
    {
        err << "tunewright-cli: cannot read " << shellQuoted (input) << ": " << problem << '\n';
        return exitFailure;
    }

    const auto prepared = prepareSong (source.data(), source.size(), options);
    // The options double as the costs request; a null pointer means no costs table.
    if (! report (input, prepared, text, err, showCosts ? &options : nullptr))
        return exitFailure;

    OutputFile file (output);
    // A failed stage skips the commit. Leaving scope without a commit lets the OutputFile
    // destructor delete the staged copy, so no partial OUT remains.
    if (! file.stage (prepared.file.data(), prepared.file.size(), problem) || ! file.commit (out, problem))
    {
        err << "tunewright-cli: " << problem << '\n';
        return exitFailure;
    }

    // This line is printed only after a successful commit.
    text << "Written: " << (output == "-" ? std::string ("(standard output)") : shellQuoted (output)) << '\n';
    return exitSuccess;
}

} // namespace tunewright::cli
