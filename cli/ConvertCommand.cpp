// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConvertCommand.h"
#include "FileSource.h"
#include "OutputFile.h"
#include "PrepareCommand.h"

#include "device/DeviceMessages.h"
#include "song/SongStore.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace tunewright::cli
{

const char* const convertSynopsis = "FILE [--song-image OUT] [--packets OUT] [--prepare]";

namespace
{
using namespace song;

void printConvertUsage (std::ostream& stream)
{
    stream << "Usage: tunewright-cli convert " << convertSynopsis << "\n"
              "\n"
              "Loads FILE as \"Open SMF\" does: a file of " << sourceBufferSize << " bytes or more is refused,\n"
              "any other is converted into the song image and packed into the packets the\n"
              "device receives. The last line printed is the program's status text.\n"
              "\n"
              "  --song-image OUT  write the " << packedSongBytes << " bytes that are packed (content, then 0xFF)\n"
              "  --packets OUT     write the " << packetCount << " data packets as a .syx file (F0, 81 bytes, F7 each)\n"
              "  --prepare         first make FILE one the unit takes, as tunewright-cli prepare\n"
              "                    does (merged tracks, division 48), in memory; \"Not prepared\"\n"
              "                    is the last line when it cannot be\n"
              "\n"
              "FILE may be \"-\" for standard input, OUT \"-\" for standard output (the text\n"
              "then goes to standard error). Outputs are written only on success, never\n"
              "half: a file is replaced whole, keeping its mode, through any symbolic link;\n"
              "a device or FIFO is written directly. An output that is the input, or both\n"
              "outputs the same file, is a usage error.\n"
              "Exit status: 0 success, 1 the file was refused or failed, 2 usage error.\n";
}

struct Options
{
    std::string input;
    std::optional<std::string> songImage, packets;
    bool prepare = false;
};

int usageError (std::ostream& err, const std::string& message)
{
    err << "tunewright-cli convert: " << message << "\n\n";
    printConvertUsage (err);
    return exitUsage;
}

// Empty when the arguments are fine; otherwise the complaint.
std::optional<std::string> parse (const Args& args, Options& options, bool& help)
{
    bool inputSeen = false, optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];

        if (! optionsEnded && (a == "--help" || a == "-h"))
        {
            help = true;
            return std::nullopt;
        }

        if (! optionsEnded && a == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (! optionsEnded && a == "--prepare")
        {
            options.prepare = true;
            continue;
        }

        if (! optionsEnded && a.size() > 1 && a[0] == '-')
        {
            if (auto problem = takeValueOption (args, i, { { "--song-image", &options.songImage },
                                                           { "--packets", &options.packets } }, "a file name"))
                return problem;

            continue;
        }

        if (inputSeen)
            return "more than one input file";

        options.input = a;
        inputSeen = true;
    }

    if (! inputSeen)
        return std::string ("no input file");

    // However they are spelt: links, "./", hard links.
    const auto input = identify (options.input);
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = { { "--song-image", &options.songImage },
                                                                                  { "--packets", &options.packets } };
    std::optional<FileIdentity> other;

    for (const auto& [name, output] : outputs)
    {
        if (! output->has_value())
            continue;

        const auto id = identify (**output);

        if (options.input != "-" && id.key == input.key && ! id.characterDevice)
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

int runConvert (const Args& args, std::ostream& out, std::ostream& err)
{
    Options options;
    bool help = false;

    if (const auto problem = parse (args, options, help))
        return usageError (err, *problem);

    if (help)
    {
        printConvertUsage (out);
        return exitSuccess;
    }

    // Text and binary cannot share standard output.
    const bool binaryOnStdout = (options.songImage && *options.songImage == "-") || (options.packets && *options.packets == "-");
    std::ostream& text = binaryOnStdout ? err : out;

    const auto store = std::make_unique<SongStore> (device::dataPacketHeader);
    int32_t packetsSent = 0, checksum = 0;

    // With --prepare the load reads the prepared file; without, the file as
    // it is, kept for the advice given after the load.
    std::vector<uint8_t> prepared;
    std::optional<FileSource> fileSource;
    std::optional<MemorySongSource> memory;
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
            err << "tunewright-cli: cannot read " << options.input << ": " << fileSource->openError() << '\n';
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
    const std::string name = (options.input == "-" ? "(standard input)"
                                                   : std::filesystem::path (options.input).filename().string())
                             + (options.prepare ? " prepared" : "");

    if (outcome.kind == LoadOutcome::TooLarge)
    {
        err << "tunewright-cli: " << options.input << ": " << outcome.fileLength << " bytes; a song file must be under "
            << sourceBufferSize << " bytes\n";
        advise();
        text << sizeRefusalMessage << '\n' << statusText (outcome) << '\n';
        return exitFailure;
    }

    text << "File: " << name << " (" << outcome.fileLength << " bytes)\n";

    if (outcome.kind == LoadOutcome::ReadFailed)
    {
        err << "tunewright-cli: " << options.input << ": could not be read in full\n";
        text << statusText (outcome) << '\n';
        return exitFailure;
    }

    if (outcome.division >= 0)
        text << "Division: " << outcome.division << " (" << outcome.division / minDivision
             << " source ticks per device tick)\n";

    if (! outcome.succeeded())
    {
        err << "tunewright-cli: " << options.input << ": not converted: " << statusText (outcome) << '\n';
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
            text << "Song image: " << *options.songImage << " (" << packedSongBytes << " bytes)\n";

        if (options.packets)
            text << "Packets: " << *options.packets << " (" << sysex.size() << " bytes)\n";
    }
    else
    {
        err << "tunewright-cli: " << problem << '\n';
    }

    // The file itself loaded; the status line says so even when an output could not be written.
    text << statusText (outcome) << '\n';
    return committed ? exitSuccess : exitFailure;
}

} // namespace tunewright::cli
