// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConvertCommand.h"
#include "Cli.h"
#include "ExitStatus.h"
#include "FileSource.h"
#include "OutputFile.h"
#include "PrepareCommand.h"

#include "device/DeviceMessages.h"
#include "song/MemorySource.h"
#include "song/SongStore.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include <unistd.h>
#ifndef _WIN32
 #include <signal.h>
#endif

namespace tunewright::cli
{

namespace
{
using namespace song;

// Empty when the outputs are fine; otherwise the complaint. However they are
// spelt: links, "./", hard links.
std::optional<std::string> outputsProblem (const ConvertOptions& options)
{
    const auto input = identifyInput (options.input);
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = { { "--song-image", &options.songImage },
                                                                                  { "--packets", &options.packets } };
    std::optional<FileIdentity> other;

    // `>> song.mid`: whatever goes there, the text or an output "-", would grow the input.
    if (! input.key.empty() && identifyOutput ("-").key == input.key)
        return std::string ("standard output is the input file");

    for (const auto& [name, output] : outputs)
    {
        if (! output->has_value())
            continue;

        const auto id = identifyOutput (**output);

        if (! input.key.empty() && id.key == input.key && ! id.characterDevice)
            return std::string (name) + " names the input file";

        if (other && other->key == id.key && ! id.characterDevice)
            return std::string ("--song-image and --packets name the same file");

        other = id;
    }

    return std::nullopt;
}

// Each packet as the transfer sends it: F0, its 81 bytes, F7.
std::vector<uint8_t> packetsAsSysEx (const PacketImage& packets)
{
    std::vector<uint8_t> out;
    out.reserve (size_t (packetCount) * (packetSize + 2));

    for (int n = 0; n < packetCount; ++n)
    {
        const auto message = device::toSysEx (device::dataPacket (packets.data(), n));
        out.insert (out.end(), message.getRawData(), message.getRawData() + message.getRawDataSize());
    }

    return out;
}

} // namespace

int runConvert (const ConvertOptions& options, std::ostream& out, std::ostream& err)
{
    if (const auto problem = outputsProblem (options))
        return usageError (err, "convert", *problem);

    endOnSignals();

    // Text and binary cannot share standard output.
    const bool binaryOnStdout = (options.songImage && *options.songImage == "-") || (options.packets && *options.packets == "-");
    std::ostream& text = binaryOnStdout ? err : out;

    const auto store = std::make_unique<SongStore> (device::dataPacketHeader);
    int32_t packetsSent = 0, checksum = 0;

    // With --prepare the load reads the prepared file; without, the file as
    // it is, kept for the advice given after the load.
    std::vector<uint8_t> prepared;
    std::optional<FileSource> fileSource;
    std::optional<song::MemorySource> memory;
    std::optional<RecordingSource> recorded;
    SongSource* source = nullptr;

    if (options.prepare)
    {
        if (! prepareInMemory (options.input, prepared, text, err))
        {
            text << "Not prepared\n";
            return exitFailure;
        }
        source = &memory.emplace (prepared);
    }
    else
    {
        fileSource.emplace (options.input);

        if (! fileSource->isOpen())
        {
            err << "tunewright-cli: cannot read " << shellQuoted (options.input) << ": " << fileSource->openError()
                << '\n';
            text << statusText (LoadOutcome { LoadOutcome::ReadFailed, Converted }) << '\n';
            return exitFailure;
        }
        source = &recorded.emplace (*fileSource);
    }

    const auto outcome = loadSong (*store, *source, { packetsSent, checksum });
    const auto advise = [&] {
        if (recorded)
            adviseAfterLoad (options.input, outcome, recorded->seen, err);
    };
    const std::string name
        = (options.input == "-" ? "(standard input)"
                                : shellQuoted (std::filesystem::path (options.input).filename().string()))
          + (options.prepare ? " prepared" : "");

    if (outcome.kind == LoadOutcome::TooLarge)
    {
        err << "tunewright-cli: " << shellQuoted (options.input) << ": " << outcome.fileLength
            << " bytes; a song file must be under "
            << sourceBufferSize << " bytes\n";
        advise();
        text << sizeRefusalMessage << '\n' << statusText (outcome) << '\n';
        return exitFailure;
    }

    text << "File: " << name << " (" << outcome.fileLength << " bytes)\n";

    if (outcome.kind == LoadOutcome::ReadFailed)
    {
        err << "tunewright-cli: " << shellQuoted (options.input) << ": could not be read in full\n";
        text << statusText (outcome) << '\n';
        return exitFailure;
    }

    if (outcome.division >= 0)
        text << "Division: " << outcome.division << " (" << outcome.division / minDivision
             << " source ticks per device tick)\n";

    if (! outcome.succeeded())
    {
        err << "tunewright-cli: " << shellQuoted (options.input) << ": not converted: " << statusText (outcome) << '\n';
        advise();
        text << statusText (outcome) << '\n';
        return exitFailure;
    }

    text << "Content: " << outcome.contentLength << " of " << maxSongContent << " bytes\n";
    advise();

    // Stage every output before any replaces its destination, so a failure leaves none.
    const auto sysex = packetsAsSysEx (store->packetImage);
    std::optional<OutputFile> imageFile, packetFile;
    if (options.songImage)
        imageFile.emplace (*options.songImage);
    if (options.packets)
        packetFile.emplace (*options.packets);
    std::string problem;

    const bool staged = (! imageFile || imageFile->stage (store->songImage.data(), packedSongBytes, problem))
                        && (! packetFile || packetFile->stage (sysex.data(), sysex.size(), problem));

    // What is written directly cannot be taken back: it goes first, so that a
    // device or pipe that refuses the bytes leaves every file as it was.
    std::vector<OutputFile*> outputs;
    for (const bool direct : { true, false })
        for (auto* file : { imageFile ? &*imageFile : nullptr, packetFile ? &*packetFile : nullptr })
            if (file != nullptr && file->isDirect() == direct)
                outputs.push_back (file);

    const bool committed = staged && std::all_of (outputs.begin(), outputs.end(),
                                                  [&] (OutputFile* file) { return file->commit (out, problem); });

    if (committed)
    {
        if (options.songImage)
            text << "Song image: " << shellQuoted (*options.songImage) << " (" << packedSongBytes << " bytes)\n";

        if (options.packets)
            text << "Packets: " << shellQuoted (*options.packets) << " (" << sysex.size() << " bytes)\n";
    }

    // The file itself loaded, and the status line says so; a failure to write
    // an output comes after it, as the last line, so nobody takes it for success.
    text << statusText (outcome) << '\n';

    if (! committed)
    {
        if (&text != &err)
            text << "Error : " << problem << '\n';
        err << "tunewright-cli: " << problem << '\n';
    }

    return committed ? exitSuccess : exitFailure;
}

} // namespace tunewright::cli
