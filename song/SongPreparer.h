// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tunewright::song
{

// Turns any Standard MIDI File of format 0 or 1 into the one form the unit's
// converter reads exactly as the SMF standard does: format 0, division 48 (so
// its ticks factor is 1), every track merged into one, running status between
// channel messages, and no meta or SysEx event of 128 bytes or more (the
// converter takes their length as a single byte). Unlike the converter it may
// allocate: it runs once, before a file is loaded, never during a transfer.

struct PrepareOptions
{
    bool dropText = false;      // leave out text-type meta events (01 to 0F): names, lyrics, markers
    bool cutToFit = false;      // end a song too long at the last whole bar that fits

    // Tracks (1-based, as the changes name them) whose events are left out,
    // all but their tempo and time signatures: every other track keeps time
    // by those. The song still ends where its latest track did.
    std::vector<int> leaveOutTracks;
    // Channels (1 to 16) whose messages (notes, controllers, program
    // changes...) are left out, whichever track holds them.
    std::vector<int> leaveOutChannels;
};

// A point of the song in the musician's terms: bar and beat of the song's own
// time signatures (1-based), and the time from its start through its tempo map.
struct SongPosition
{
    int64_t bar = 1;
    int64_t beat = 1;
    double seconds = 0;
};

std::string describePosition (const SongPosition& position);   // "bar 12, beat 3 (0:41)"

// Something the preparation had to change or leave out, at its place in the song.
struct PrepareChange
{
    SongPosition at;
    int track = 0;              // 1-based, in the source file; 0 for the whole song
    std::string what;
    int64_t tick = 0;           // where, in the source's ticks
    bool wholeSong = false;     // about the whole song, not a place in it: told without one
};

// Where a change is, as the command line tells it before what it is:
// "track 2, bar 12, beat 3 (0:41): ", or nothing for the whole song.
std::string placeOf (const PrepareChange& change);

// What each part of the song takes in the written song, in bytes: for a
// track, a channel or the text events, exactly how much smaller the whole
// song (before any cut) gets when it is left out with the other options
// unchanged; for one the options already leave out, how much larger it gets
// when it is taken back. Leaving several out saves about their sum, not
// exactly: running status and delta-times join their neighbours.
struct PartCosts
{
    std::vector<int64_t> tracks;            // [0] is track 1
    std::array<int64_t, 16> channels {};    // [0] is channel 1
    int64_t text = 0;                       // what PrepareOptions::dropText saves (or adds back)
    // Not a saving: the bytes the written song spends on anything but channel
    // messages and text events: its header and end, tempo, time signatures,
    // SysEx and other meta events.
    int64_t other = 0;
};

// The written song's size up to a point of it: the bytes of every event
// before it, with the file's header.
struct BytesAt
{
    SongPosition at;
    int64_t bytes = 0;
};

struct Preparation
{
    enum Outcome
    {
        prepared,               // file holds a song the unit takes
        tooLarge,               // file holds the whole song, but it is over the limit
        notSmf,
        formatTwo,
        unknownFormat,
        smpteDivision,
        damaged,
        noTracks,
        truncated,              // the file ends before its last track does: cut short, nothing of it is kept
        noSuchPart              // the options leave out a track the file does not have, or a channel past 16
    };

    Outcome outcome = notSmf;
    std::string problem;        // for every outcome but prepared: why, in words

    // The source, once its header was read.
    int format = -1;
    int tracks = 0;             // track chunks read
    int division = 0;
    int unknownChunks = 0;      // skipped, as the standard says

    int eventsIn = 0;           // every event read, end-of-track events included
    int eventsOut = 0;          // every event written, its one end-of-track event included
    std::vector<PrepareChange> changes;
    int textEventsDropped = 0;  // by PrepareOptions::dropText

    std::vector<uint8_t> file;  // the prepared file; also written out when tooLarge, for the figures
    int bytesOver = 0;          // tooLarge: bytes above the unit's limit
    SongPosition fitsUntil;     // runsOut: where the first event that does not fit stands

    // The whole song as written with the options, before any cut: its
    // size, what each part of it takes, its size at the start of each bar
    // (of every few bars in a song of more than maxTimelinePoints bars) and
    // at its end, and whether it runs out of room (then fitsUntil says where).
    // Set whenever the song was written, fitting or not.
    int64_t songBytes = 0;
    PartCosts costs;
    std::vector<BytesAt> timeline;
    bool runsOut = false;
    static constexpr int maxTimelinePoints = 2000;
    bool lastEventFits = false; // tooLarge: every event fits, only the end of the track does not
    bool noWholeBarFits = false; // tooLarge with cutToFit: not even the first bar fits, its notes ended there

    bool succeeded() const noexcept { return outcome == prepared; }
};

Preparation prepareSong (const uint8_t* data, std::size_t size, const PrepareOptions& options = {});

// Where the window's converter reads a format-0 file it accepts differently
// from the SMF standard: a division that is not a multiple of 48, and meta or
// SysEx events whose length is written in two or more bytes, of which the
// window reads the first alone, when it then takes the next event from
// another byte than the standard does (129 bytes or more, written as usual).
// One sentence each; empty when the two readings agree.
std::vector<std::string> nonStandardReadings (const uint8_t* data, std::size_t size);

} // namespace tunewright::song
