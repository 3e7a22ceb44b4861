// SPDX-License-Identifier: GPL-3.0-or-later
// The preparation's steps, one file each: reading (SmfReader), arranging the
// events of one instant (InstantOrder), the song's bars and times (SongMap),
// writing (PreparedWriter), what each part of the song takes (SongBudget)
// and the fit to the unit's limit (SongFit).
#include "SongPreparer.h"
#include "InstantOrder.h"
#include "PreparedWriter.h"
#include "SmfReader.h"
#include "SongBudget.h"
#include "SongConverter.h"
#include "SongFit.h"
#include "SongMap.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace tunewright::song
{

namespace
{
// Every track and channel the options leave out must be one the song has.
bool partsExist (const PrepareOptions& options, Preparation& result)
{
    for (const int track : options.leaveOutTracks)
    {
        if (track < 1 || track > result.tracks)
        {
            result.outcome = Preparation::noSuchPart;
            result.problem = "there is no track " + std::to_string (track) + " to leave out: the file has "
                             + std::to_string (result.tracks) + (result.tracks == 1 ? " track" : " tracks");
            return false;
        }
    }
    for (const int channel : options.leaveOutChannels)
    {
        if (channel < 1 || channel > 16)
        {
            result.outcome = Preparation::noSuchPart;
            result.problem = "there is no channel " + std::to_string (channel) + " to leave out: channels are 1 to 16";
            return false;
        }
    }
    return true;
}
} // namespace

Preparation prepareSong (const uint8_t* data, std::size_t size, const PrepareOptions& options)
{
    using namespace prep;

    Preparation result;
    std::vector<Event> events;
    int64_t endTick = 0;

    SmfReader reader (data, size, result);
    if (! reader.read (events, endTick))
        return result;

    if (! partsExist (options, result))
        return result;

    // Events the options leave out keep their places in this order: it is
    // the whole song's, so what stays is arranged as it was.
    const auto order = arrange (events);

    SongMap map (result.division);
    for (const auto& e : events)
    {
        if (e.status == 0xFF && e.type == 0x58 && e.bodyLength >= 2)
            map.addTimeSignature (e.tick, data[e.bodyAt], data[e.bodyAt + 1]);
        else if (e.status == 0xFF && e.type == 0x51 && e.bodyLength >= 3)
            map.addTempo (e.tick, bigEndian (data + e.bodyAt, 3));
    }

    PreparedWriter writer (data, size, order, endTick, map, options, result);
    if (! writer.write (std::numeric_limits<int64_t>::max(), true))
        return result;

    result.songBytes = int64_t (result.file.size());
    result.costs = partCosts (writer, result.tracks, result.file.size());
    result.timeline = timeline (writer, map, result.file.size());

    if (! fitSong (writer, map, endTick, options, result))
        return result;

    // The converter itself must read the file back byte for byte: factor 1, nothing to re-time.
    const std::vector<uint8_t>& file = result.file;
    auto image = std::make_unique<SongImage>();
    std::fill_n (image->begin(), songImageFillSize, uint8_t { 0xFF });
    SongConverter converter;
    const auto read = converter.convert (file.data(), int (file.size()), *image);

    if (read != Converted || converter.writePos != int (file.size())
        || ! std::equal (file.begin(), file.end(), image->begin()))
    {
        result.outcome = Preparation::damaged;
        result.problem = "internal error: the unit's converter does not read the prepared song back unchanged";
        return result;
    }

    result.outcome = Preparation::prepared;
    return result;
}

} // namespace tunewright::song
