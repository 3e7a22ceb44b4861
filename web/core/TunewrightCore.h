// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stddef.h>
#include <stdint.h>

// The C interface the web page's WebAssembly exports: the same song code the
// desktop programs run, bytes in and bytes out. Every buffer has one owner:
// the caller owns what it passes in (it may free it once a call returns); a
// result or a session belongs to the caller until it hands it back to its
// *_free function, and the pointers read from it stay valid until then (a
// session's, until its next load). Errors are values: a result says whether
// it succeeded and carries the text the command line prints.
//
// Single-threaded: one page or worker drives a session at a time.

#ifdef __cplusplus
extern "C" {
#endif

//==============================================================================
// "tunewright-cli prepare": any format 0 or 1 file into one the unit takes.
typedef struct TwPrepared TwPrepared;

int tw_song_limit (void);       // 16383: the most the unit keeps of a song, in bytes

TwPrepared* tw_prepare (const uint8_t* data, size_t size, int dropText, int cutToFit);
// With tracks (1-based) and channels (1 to 16) to leave out, as
// --leave-out-track and --leave-out-channel; either list may be null when its count is 0.
TwPrepared* tw_prepare_options (const uint8_t* data, size_t size, int dropText, int cutToFit, const int* tracks,
                                int trackCount, const int* channels, int channelCount);
void tw_prepared_free (TwPrepared*);

int tw_prepared_ok (const TwPrepared*);            // 1: file() holds a song the unit takes
const uint8_t* tw_prepared_file (const TwPrepared*);
size_t tw_prepared_file_size (const TwPrepared*);
// The lines the command line writes about the file: each change, the summary
// and, for a refused file, why (with "does not fit: ..." or "cannot be prepared: ...").
const char* tw_prepared_report (const TwPrepared*);
const char* tw_prepared_problem (const TwPrepared*);   // empty when prepared

// The source as read (format -1 and division 0 before its header was), and
// the events in and out, as the summary lines give them.
int tw_prepared_format (const TwPrepared*);
int tw_prepared_tracks (const TwPrepared*);
int tw_prepared_division (const TwPrepared*);
int tw_prepared_events_in (const TwPrepared*);
int tw_prepared_events_out (const TwPrepared*);

// Once the whole song was written (fitting or not; else all 0 and an empty
// timeline), in bytes of the written song before any cut: what leaving out
// track 1..tracks, channel 1..16 or the text events saves, or for one left
// out, what taking it back adds; and what the rest takes (header, end,
// tempo, time signatures, SysEx, other meta events). As `prepare --costs` prints them.
double tw_prepared_song_bytes (const TwPrepared*);
double tw_prepared_track_cost (const TwPrepared*, int track);
double tw_prepared_channel_cost (const TwPrepared*, int channel);
double tw_prepared_text_cost (const TwPrepared*);
double tw_prepared_other_cost (const TwPrepared*);
// The whole song's size at the start of its bars (of every few bars in a
// long song), then at its end: bar (1-based), seconds from the start, bytes.
int tw_prepared_timeline_count (const TwPrepared*);
double tw_prepared_timeline_bar (const TwPrepared*, int index);
double tw_prepared_timeline_seconds (const TwPrepared*, int index);
double tw_prepared_timeline_bytes (const TwPrepared*, int index);
// 1 when the whole song is over the unit's limit, cut to fit or not; then
// where the first event that does not fit stands, also in words ("bar 12, beat 3 (0:41)").
int tw_prepared_runs_out (const TwPrepared*);
double tw_prepared_runs_out_bar (const TwPrepared*);
double tw_prepared_runs_out_beat (const TwPrepared*);
double tw_prepared_runs_out_seconds (const TwPrepared*);
const char* tw_prepared_runs_out_text (const TwPrepared*);

//==============================================================================
// A session: the buffers "Open SMF" loads into, kept for the page's whole run
// as the window keeps them (the converter's running status carries over).
typedef struct TwSession TwSession;

TwSession* tw_session_new (void);
void tw_session_free (TwSession*);

// Loads a file as "Open SMF" does; returns 1 when "Update" may be pressed.
int tw_session_load (TwSession*, const uint8_t* data, size_t size);
// After a load: the status box's text ("Ready " or the error), the notice
// shown before it ("Source File Size Over..." for a file refused for its
// size, else empty), the division (-1 before the header was read) and the
// song image's content length.
const char* tw_session_load_status (const TwSession*);
const char* tw_session_load_notice (const TwSession*);
int tw_session_division (const TwSession*);
int tw_session_content_length (const TwSession*);
// The 16384 song bytes the packets carry, and the 256 packets as the transfer
// sends them (F0, 81 bytes, F7 each): unchanged by a failed load.
const uint8_t* tw_session_song_image (const TwSession*);
size_t tw_session_song_image_size (const TwSession*);
const uint8_t* tw_session_packets (const TwSession*);
size_t tw_session_packets_size (const TwSession*);

//==============================================================================
// The transfer handshake, as the desktop runs it. The page holds the MIDI
// ports: it passes every message from the unit's input on, and sends what the
// session asks for. Each of the two calls below replaces the session's list
// of actions with what the handshake did, in order:
//   send    bytes: the whole message (F0 ... F7); at: when to send it, in the
//           caller's milliseconds (the arrival plus the pause before a packet)
//   status  text: the status box's new text (an empty one clears it)
//   pause   value: milliseconds waited from the arrival before what follows
//   event   value: the TransferEvent kind (0 started, 1 packet sent,
//           2 acknowledged when done, 3 device error, 4 send failed),
//           packets: packets sent, code: the unit's error code
enum TwActionKind
{
    twSend = 0,
    twStatus = 1,
    twPause = 2,
    twEvent = 3
};

// 0 to 2 for "SONG 01" to "SONG 03"; any other value: none chosen.
void tw_session_set_slot (TwSession*, int slot);
// Whether the page has an output open, at time now; while none is, sends
// fail as the desktop's do. A newly opened output gets the AttachMessage
// first, as the desktop's: the actions hold it.
void tw_session_set_output_open (TwSession*, int open, double now);
// "Update" pressed at time now.
void tw_session_press_update (TwSession*, double now);
// A message from the unit, size bytes from its status byte on, arrived at time arrival.
void tw_session_receive (TwSession*, const uint8_t* message, size_t size, double arrival);
// The page gave up on the transfer (silence, a lost port): it ends as an error
// from the unit ends it, so a late acknowledgement sends no packet.
void tw_session_abandon (TwSession*);

int tw_session_action_count (const TwSession*);
int tw_session_action_kind (const TwSession*, int index);
const uint8_t* tw_session_action_bytes (const TwSession*, int index);   // send: the message; status: the text
size_t tw_session_action_size (const TwSession*, int index);
double tw_session_action_at (const TwSession*, int index);
int tw_session_action_value (const TwSession*, int index);
int tw_session_action_packets (const TwSession*, int index);
int tw_session_action_code (const TwSession*, int index);

int tw_session_packets_sent (const TwSession*);
int tw_session_transmitting (const TwSession*);

//==============================================================================
// The emulated unit of tunewright-demo, for the page's "Try without a unit":
// the page's timers and queues carry its answers, the model decides them.
typedef struct TwUnit TwUnit;

TwUnit* tw_unit_new (void);
void tw_unit_free (TwUnit*);

// A message from the program. Its answers (whole messages) and the unit's log
// lines replace the previous call's.
void tw_unit_receive (TwUnit*, const uint8_t* message, size_t size);
// The program has been silent for silentMs while a transfer waits on it: the
// unit ends the transfer with status 7, when one is under way.
void tw_unit_time_out (TwUnit*, int silentMs);
int tw_unit_awaits_program (const TwUnit*);
// kind: 0 answer packet `packet` (-1: the data start reply) with status
// `code`, 1 answer nothing from it on, 2 ask for the data again instead.
void tw_unit_add_fault (TwUnit*, int kind, int packet, int code);

int tw_unit_answer_count (const TwUnit*);
const uint8_t* tw_unit_answer (const TwUnit*, int index);
size_t tw_unit_answer_size (const TwUnit*, int index);
int tw_unit_line_count (const TwUnit*);
const char* tw_unit_line (const TwUnit*, int index);
// Slot n's 16384 bytes (0xFF until a song is stored there), 0 to 2.
const uint8_t* tw_unit_slot (const TwUnit*, int n);
int tw_unit_has_song (const TwUnit*, int n);

#ifdef __cplusplus
}
#endif
