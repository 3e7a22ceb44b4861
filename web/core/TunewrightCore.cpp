// SPDX-License-Identifier: GPL-3.0-or-later
#include "TunewrightCore.h"

#include "song/MemorySource.h"
#include "song/SongPreparer.h"
#include "song/SongStore.h"

#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

using namespace tunewright::song;

namespace
{
// The unit's signature and the DataPacket function byte, as the desktop's device::dataPacketHeader.
constexpr PacketHeader packetHeader { 0x42, 0x23, 0x73, 0x06 };
constexpr int sysExPacketSize = packetSize + 2;

// The command line's lines about a prepared file, without its "tunewright-cli: FILE: ".
std::string reportOf (const Preparation& p)
{
    std::ostringstream text;

    if (! p.succeeded() && p.outcome != Preparation::tooLarge && p.file.empty())
    {
        text << "cannot be prepared: " << p.problem << '\n';
        return text.str();
    }

    if (p.unknownChunks > 0)
        text << "skipped " << p.unknownChunks << " chunk" << (p.unknownChunks == 1 ? "" : "s") << " that hold no track\n";

    for (const auto& c : p.changes)
        text << (c.track > 0 ? "track " + std::to_string (c.track) + ", " : std::string()) << describePosition (c.at)
             << ": " << c.what << '\n';

    if (p.textEventsDropped > 0)
        text << "left out " << p.textEventsDropped << " text event" << (p.textEventsDropped == 1 ? "" : "s")
             << " (--drop-text)\n";

    text << "Events: " << p.eventsIn << " in, " << p.eventsOut << " out\n";
    text << "Prepared: " << p.file.size() << " of " << maxSongContent << " bytes, format 0, division " << minDivision
         << '\n';

    if (p.outcome == Preparation::tooLarge)
        text << "does not fit: " << p.problem << "; "
             << (p.lastEventFits ? "every event fits, but the song ends later, at " : "it fits up to ")
             << describePosition (p.fitsUntil) << '\n';
    else if (! p.succeeded())
        text << "cannot be prepared: " << p.problem << '\n';

    return text.str();
}
} // namespace

struct TwPrepared
{
    Preparation preparation;
    std::string report;
};

struct TwSession
{
    SongStore store { packetHeader };
    int32_t packetsSent = 0, checksum = 0;
    LoadOutcome outcome { LoadOutcome::ReadFailed, Converted };
    bool loaded = false;
    std::vector<uint8_t> packets = std::vector<uint8_t> (size_t (packetCount) * sysExPacketSize);
};

extern "C" {

TwPrepared* tw_prepare (const uint8_t* data, size_t size, int dropText, int cutToFit)
{
    auto* result = new (std::nothrow) TwPrepared;
    if (result == nullptr)
        return nullptr;

    PrepareOptions options;
    options.dropText = dropText != 0;
    options.cutToFit = cutToFit != 0;
    result->preparation = prepareSong (data, size, options);
    result->report = reportOf (result->preparation);
    return result;
}

void tw_prepared_free (TwPrepared* p) { delete p; }
int tw_prepared_ok (const TwPrepared* p) { return p->preparation.succeeded() ? 1 : 0; }
const uint8_t* tw_prepared_file (const TwPrepared* p) { return p->preparation.file.data(); }
size_t tw_prepared_file_size (const TwPrepared* p) { return p->preparation.file.size(); }
const char* tw_prepared_report (const TwPrepared* p) { return p->report.c_str(); }
const char* tw_prepared_problem (const TwPrepared* p) { return p->preparation.problem.c_str(); }

TwSession* tw_session_new (void) { return new (std::nothrow) TwSession; }
void tw_session_free (TwSession* s) { delete s; }

int tw_session_load (TwSession* s, const uint8_t* data, size_t size)
{
    MemorySource source (data, static_cast<int64_t> (size));
    s->outcome = loadSong (s->store, source, { s->packetsSent, s->checksum });
    s->loaded = true;

    // The packets as the transfer sends them; a failed load left the image as it was.
    for (int n = 0; n < packetCount; ++n)
    {
        auto* out = s->packets.data() + size_t (n) * sysExPacketSize;
        out[0] = 0xf0;
        std::copy_n (packetAt (s->store.packetImage, n), packetSize, out + 1);
        out[sysExPacketSize - 1] = 0xf7;
    }

    return s->outcome.succeeded() ? 1 : 0;
}

const char* tw_session_load_status (const TwSession* s) { return s->loaded ? statusText (s->outcome) : ""; }

const char* tw_session_load_notice (const TwSession* s)
{
    return s->loaded && ! s->outcome.passedSizeTest() ? sizeRefusalMessage : "";
}

int tw_session_division (const TwSession* s) { return s->outcome.division; }
int tw_session_content_length (const TwSession* s) { return s->outcome.contentLength; }
const uint8_t* tw_session_song_image (const TwSession* s) { return s->store.songImage.data(); }
size_t tw_session_song_image_size (const TwSession*) { return packedSongBytes; }
const uint8_t* tw_session_packets (const TwSession* s) { return s->packets.data(); }
size_t tw_session_packets_size (const TwSession* s) { return s->packets.size(); }

} // extern "C"
