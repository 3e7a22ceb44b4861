// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a MIDI file to prepare: never a crash or a read outside the
// file, and a prepared song is always one the unit's converter takes as it is;
// the song's size bar by bar grows to its whole size, and nothing costs less than nothing.
#include "song/SongPreparer.h"
#include "song/SongConverter.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace tunewright::song;

    for (const auto& options : { PrepareOptions { false, false, {}, {} }, PrepareOptions { true, true, {}, {} },
                                 PrepareOptions { false, true, { 1 }, { 10 } } })
    {
        const auto p = prepareSong (data, size, options);

        if (! p.timeline.empty())
        {
            const auto grows = std::is_sorted (p.timeline.begin(), p.timeline.end(),
                                               [] (const BytesAt& a, const BytesAt& b) { return a.bytes < b.bytes; });
            const auto& c = p.costs;
            if (! grows || p.timeline.back().bytes != p.songBytes || c.text < 0 || c.other < 0
                || std::any_of (c.tracks.begin(), c.tracks.end(), [] (int64_t b) { return b < 0; })
                || std::any_of (c.channels.begin(), c.channels.end(), [] (int64_t b) { return b < 0; }))
                std::abort();
        }

        if (p.succeeded())
        {
            if (p.file.size() > size_t (maxSongContent))
                std::abort();

            // prepareSong checks this itself; the fuzzer must not rely on it.
            auto image = std::make_unique<SongImage>();
            std::fill_n (image->begin(), songImageFillSize, uint8_t { 0xFF });
            SongConverter converter;
            if (converter.convert (p.file.data(), int (p.file.size()), *image) != Converted
                || converter.writePos != int (p.file.size()))
                std::abort();
        }
        else if (p.problem.empty() || p.problem.find ("internal error") != std::string::npos)
        {
            std::abort();
        }
    }

    nonStandardReadings (data, size);
    return 0;
}
