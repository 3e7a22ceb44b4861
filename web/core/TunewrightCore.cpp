// SPDX-License-Identifier: GPL-3.0-or-later
#include "TunewrightCore.h"

#include "device/HandshakeCore.h"
#include "device/Protocol.h"
#include "emulator/UnitModel.h"
#include "song/MemorySource.h"
#include "song/SongPreparer.h"
#include "song/SongStore.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace tunewright::song;
using namespace tunewright::device;
using tunewright::emulator::UnitModel;

namespace
{
// One step the page must carry out, stamped with the page's time in at. The bytes hold a whole
// SysEx message for a send or the status text for a status step. For a pause, value holds the
// milliseconds. For a transfer event, value, packets and code hold the event kind, packets sent
// and status code.
struct Action
{
    TwActionKind kind;
    std::vector<uint8_t> bytes;
    double at = 0;
    int value = 0, packets = 0, code = 0;
};

// The handshake's host in the page: records what to do, for the page to carry out.
class ActionRecorder final : public HandshakeCoreHost
{
public:
    // Keeps a reference only, so the store must outlive the recorder. In TwSession the store is
    // declared first and so is built first.
    explicit ActionRecorder (const SongStore& s) noexcept : store (s) {}

    // Called at the start of every session call that drives the handshake, so the page reads only
    // the steps of that call, timed from now.
    void begin (double now)
    {
        actions.clear();
        arrival = now;
        waited = 0;
    }

    // While no output is open, the send is refused and false goes back to the handshake, with
    // nothing recorded. Otherwise the message is written straight into a buffer sized by
    // sysExSize.
    bool send (BodyView body) override
    {
        if (! outputOpen)
            return false;
        Action a { twSend, std::vector<uint8_t> (size_t (sysExSize (body))), arrival + waited };
        writeSysEx (body, a.bytes.data());
        actions.push_back (std::move (a));
        return true;
    }

    void setStatusText (std::string_view text) override
    {
        // The text is stored as bytes without a terminating zero; its length is the action's size.
        actions.push_back ({ twStatus, std::vector<uint8_t> (text.begin(), text.end()), arrival + waited });
    }

    // -1 until the page sets a slot through tw_session_set_slot.
    int chosenSlot() override { return slot; }
    const PacketImage& packetImage() override { return store.packetImage; }

    // Timed from the arrival, as the desktop's pause is.
    void pause (int milliseconds) override
    {
        // The wait replaces any earlier one in the same call rather than adding to it. After pause
        // (100) at arrival 5000, this step and every later step of the call are stamped 5100.
        waited = milliseconds;
        actions.push_back ({ twPause, {}, arrival + waited, milliseconds });
    }

    void transferEvent (const TransferEvent& e) override
    {
        actions.push_back ({ twEvent, {}, arrival + waited, int (e.kind), e.packetsSent, e.statusCode });
    }

    std::vector<Action> actions;
    // Both are set by the page, through tw_session_set_slot and tw_session_set_output_open.
    int slot = -1;
    bool outputOpen = false;

private:
    const SongStore& store;
    double arrival = 0;
    int waited = 0;
};

// The command line's lines about a prepared file, without its "tunewright-cli: FILE: ".
// Plain string appends: the stream library would triple the WebAssembly's size.
std::string reportOf (const Preparation& p)
{
    using std::to_string;
    // Example: plural (1, "chunk") gives "1 chunk", and plural (3, "chunk") gives "3 chunks".
    const auto plural = [] (int n, const char* word) { return to_string (n) + ' ' + word + (n == 1 ? "" : "s"); };

    // A failure other than size that left no file gets the problem line alone. Every other outcome
    // gets the counts first and any failure line last.
    if (! p.succeeded() && p.outcome != Preparation::tooLarge && p.file.empty())
        return "cannot be prepared: " + p.problem + '\n';

    std::string text;

    if (p.unknownChunks > 0)
        text += "skipped " + plural (p.unknownChunks, "chunk") + " that hold no track\n";

    for (const auto& c : p.changes)
        text += placeOf (c) + c.what + '\n';

    if (p.textEventsDropped > 0)
        text += "left out " + plural (p.textEventsDropped, "text event") + " (--drop-text)\n";

    text += "Events: " + to_string (p.eventsIn) + " in, " + to_string (p.eventsOut) + " out\n";
    // The limit and division are the fixed maxSongContent and minDivision, printed next to the
    // prepared file's size.
    text += "Prepared: " + to_string (p.file.size()) + " of " + to_string (maxSongContent)
            + " bytes, format 0, division " + to_string (minDivision) + '\n';

    // A too-large song gets one of three endings. One says that not even the first bar fits. One
    // says that every event fits but the end is late. One names the position the song fits up to.
    if (p.outcome == Preparation::tooLarge && p.noWholeBarFits)
        text += "does not fit: " + p.problem + "; even its first bar, with its notes ended there, is over that, so "
                + "--cut-to-fit has no whole bar to end it at\n";
    else if (p.outcome == Preparation::tooLarge)
        text += "does not fit: " + p.problem + "; "
                + (p.lastEventFits ? "every event fits, but the song ends later, at " : "it fits up to ")
                + describePosition (p.fitsUntil) + '\n';
    else if (! p.succeeded())
        text += "cannot be prepared: " + p.problem + '\n';

    return text;
}
} // namespace

// The unit model, and the outcome of its latest receive or time-out. The outcome is reset before
// each call, so answers and lines cover that call only.
struct TwUnit
{
    UnitModel model;
    UnitModel::Outcome out;
};

// The report and position text are kept here so the pointers tw_prepared_report and
// tw_prepared_runs_out_text return stay valid until tw_prepared_free.
struct TwPrepared
{
    Preparation preparation;
    std::string report;
    std::string runsOut;
};

// As the desktop's session: the loader and the handshake share the transfer
// state, so a load during a transfer ends its sending.
struct TwSession
{
    // Members are built in declaration order. The recorder needs the store, and the handshake
    // needs the recorder and the state, so this order must stay.
    SongStore store { dataPacketHeader };
    TransferState state;
    int32_t checksum = 0;
    // Stands until the first load. Until then loaded is false, so the load status and notice read
    // as empty strings.
    LoadOutcome outcome { LoadOutcome::ReadFailed, Converted };
    bool loaded = false;
    // The packet image as consecutive SysEx messages, rebuilt by every tw_session_load.
    std::vector<uint8_t> packets;
    ActionRecorder recorder { store };
    HandshakeCore handshake { recorder, state };
};

namespace
{
// at throws std::out_of_range for a bad index. A negative index becomes a huge size_t, so it fails
// too.
const Action& actionOf (const TwSession* s, int index)
{
    return s->recorder.actions.at (size_t (index));
}

const BytesAt& pointOf (const TwPrepared* p, int index)
{
    return p->preparation.timeline.at (size_t (index));
}
} // namespace

extern "C" {

int tw_song_limit (void) { return maxSongContent; }

// The same as tw_prepare_options with no tracks or channels left out.
TwPrepared* tw_prepare (const uint8_t* data, size_t size, int dropText, int cutToFit)
{
    return tw_prepare_options (data, size, dropText, cutToFit, nullptr, 0, nullptr, 0);
}

TwPrepared* tw_prepare_options (const uint8_t* data, size_t size, int dropText, int cutToFit, const int* tracks,
                                int trackCount, const int* channels, int channelCount)
{
    // Returns null when memory runs out. Callers must check for it, and release a result only with
    // tw_prepared_free.
    auto* result = new (std::nothrow) TwPrepared;
    if (result == nullptr)
        return nullptr;

    PrepareOptions options;
    options.dropText = dropText != 0;
    options.cutToFit = cutToFit != 0;
    // The arrays are read only for a positive count, so a null pointer with a zero count is
    // accepted.
    if (trackCount > 0)
        options.leaveOutTracks.assign (tracks, tracks + trackCount);
    if (channelCount > 0)
        options.leaveOutChannels.assign (channels, channels + channelCount);
    result->preparation = prepareSong (data, size, options);
    result->report = reportOf (result->preparation);
    // Left empty when the song does not run out, so tw_prepared_runs_out_text then returns "".
    if (result->preparation.runsOut)
        result->runsOut = describePosition (result->preparation.fitsUntil);
    return result;
}

// The pointers these getters return belong to p and die with it. None of them checks p for null.
void tw_prepared_free (TwPrepared* p) { delete p; }
int tw_prepared_ok (const TwPrepared* p) { return p->preparation.succeeded() ? 1 : 0; }
const uint8_t* tw_prepared_file (const TwPrepared* p) { return p->preparation.file.data(); }
size_t tw_prepared_file_size (const TwPrepared* p) { return p->preparation.file.size(); }
const char* tw_prepared_report (const TwPrepared* p) { return p->report.c_str(); }
const char* tw_prepared_problem (const TwPrepared* p) { return p->preparation.problem.c_str(); }
int tw_prepared_format (const TwPrepared* p) { return p->preparation.format; }
int tw_prepared_tracks (const TwPrepared* p) { return p->preparation.tracks; }
int tw_prepared_division (const TwPrepared* p) { return p->preparation.division; }
int tw_prepared_events_in (const TwPrepared* p) { return p->preparation.eventsIn; }
int tw_prepared_events_out (const TwPrepared* p) { return p->preparation.eventsOut; }

double tw_prepared_song_bytes (const TwPrepared* p) { return double (p->preparation.songBytes); }

double tw_prepared_track_cost (const TwPrepared* p, int track)
{
    const auto& costs = p->preparation.costs.tracks;
    // Tracks count from 1: track 1 reads costs[0]. Any track outside 1 to the cost count gives 0.
    return track >= 1 && size_t (track) <= costs.size() ? double (costs[size_t (track - 1)]) : 0;
}

double tw_prepared_channel_cost (const TwPrepared* p, int channel)
{
    // Channels count from 1 to 16; anything else gives 0.
    return channel >= 1 && channel <= 16 ? double (p->preparation.costs.channels[size_t (channel - 1)]) : 0;
}

double tw_prepared_text_cost (const TwPrepared* p) { return double (p->preparation.costs.text); }
double tw_prepared_other_cost (const TwPrepared* p) { return double (p->preparation.costs.other); }
int tw_prepared_timeline_count (const TwPrepared* p) { return int (p->preparation.timeline.size()); }
// Timeline indices run from 0 to tw_prepared_timeline_count minus 1. Others throw through pointOf.
double tw_prepared_timeline_bar (const TwPrepared* p, int i) { return double (pointOf (p, i).at.bar); }
double tw_prepared_timeline_seconds (const TwPrepared* p, int i) { return pointOf (p, i).at.seconds; }
double tw_prepared_timeline_bytes (const TwPrepared* p, int i) { return double (pointOf (p, i).bytes); }
int tw_prepared_runs_out (const TwPrepared* p) { return p->preparation.runsOut ? 1 : 0; }
double tw_prepared_runs_out_bar (const TwPrepared* p) { return double (p->preparation.fitsUntil.bar); }
double tw_prepared_runs_out_beat (const TwPrepared* p) { return double (p->preparation.fitsUntil.beat); }
double tw_prepared_runs_out_seconds (const TwPrepared* p) { return p->preparation.fitsUntil.seconds; }
const char* tw_prepared_runs_out_text (const TwPrepared* p) { return p->runsOut.c_str(); }

TwSession* tw_session_new (void) { return new (std::nothrow) TwSession; }
void tw_session_free (TwSession* s) { delete s; }

int tw_session_load (TwSession* s, const uint8_t* data, size_t size)
{
    MemorySource source (data, static_cast<int64_t> (size));
    // The load is given the shared packets-sent count and checksum, so it acts on the running
    // transfer.
    s->outcome = loadSong (s->store, source, { s->state.packetsSent, s->checksum });
    // Set even when the load fails, so the status text then reports the failure.
    s->loaded = true;

    // The packets as the transfer sends them; a failed load left the image as it was.
    const int each = sysExSize (dataPacket (s->store.packetImage.data(), 0));
    s->packets.resize (size_t (packetCount * each));
    for (int n = 0; n < packetCount; ++n)
        writeSysEx (dataPacket (s->store.packetImage.data(), n), s->packets.data() + size_t (n * each));

    return s->outcome.succeeded() ? 1 : 0;
}

const char* tw_session_load_status (const TwSession* s) { return s->loaded ? statusText (s->outcome) : ""; }

const char* tw_session_load_notice (const TwSession* s)
{
    // The notice is given only after a load that failed the size test. It is the same text the
    // desktop shows in its alert.
    return s->loaded && ! s->outcome.passedSizeTest() ? sizeRefusalMessage : "";
}

int tw_session_division (const TwSession* s) { return s->outcome.division; }
int tw_session_content_length (const TwSession* s) { return s->outcome.contentLength; }
const uint8_t* tw_session_song_image (const TwSession* s) { return s->store.songImage.data(); }
// A fixed size, whether or not a song has loaded.
size_t tw_session_song_image_size (const TwSession*) { return packedSongBytes; }
const uint8_t* tw_session_packets (const TwSession* s) { return s->packets.data(); }
size_t tw_session_packets_size (const TwSession* s) { return s->packets.size(); }

void tw_session_set_slot (TwSession* s, int slot) { s->recorder.slot = slot; }
void tw_session_set_output_open (TwSession* s, int open, double now)
{
    auto& r = s->recorder;
    r.begin (now);
    // Only a change from closed to open sends the attach message. Opening twice sends nothing new,
    // and closing records nothing.
    const bool opened = open != 0 && ! r.outputOpen;
    r.outputOpen = open != 0;

    // This send comes after outputOpen is set; before that, send would refuse it.
    if (opened)
        r.send (viewOf (attachMessage()));
}

void tw_session_press_update (TwSession* s, double now)
{
    s->recorder.begin (now);
    // The actions cleared by begin are refilled with whatever the handshake does for this press.
    s->handshake.updatePressed();
}

void tw_session_receive (TwSession* s, const uint8_t* message, size_t size, double arrival)
{
    // The arrival time is the base for every step this message leads to, pauses included.
    s->recorder.begin (arrival);
    s->handshake.handleIncoming (message, static_cast<int> (size));
}

void tw_session_abandon (TwSession* s)
{
    // Only the transmitting flag is cleared. No action is recorded, and packets sent keeps its
    // count.
    s->state.transmitting = false;
}

int tw_session_action_count (const TwSession* s) { return static_cast<int> (s->recorder.actions.size()); }
// Indices run from 0 to tw_session_action_count minus 1 and refer to the latest call only. Each
// later driving call clears them.
int tw_session_action_kind (const TwSession* s, int index) { return actionOf (s, index).kind; }
const uint8_t* tw_session_action_bytes (const TwSession* s, int index) { return actionOf (s, index).bytes.data(); }
size_t tw_session_action_size (const TwSession* s, int index) { return actionOf (s, index).bytes.size(); }
double tw_session_action_at (const TwSession* s, int index) { return actionOf (s, index).at; }
int tw_session_action_value (const TwSession* s, int index) { return actionOf (s, index).value; }
int tw_session_action_packets (const TwSession* s, int index) { return actionOf (s, index).packets; }
int tw_session_action_code (const TwSession* s, int index) { return actionOf (s, index).code; }
int tw_session_packets_sent (const TwSession* s) { return s->state.packetsSent; }
int tw_session_transmitting (const TwSession* s) { return s->state.transmitting ? 1 : 0; }

TwUnit* tw_unit_new (void) { return new (std::nothrow) TwUnit; }
void tw_unit_free (TwUnit* u) { delete u; }

void tw_unit_receive (TwUnit* u, const uint8_t* message, size_t size)
{
    // The model's answers are counted into messagesSent here, after each call.
    u->out = {};
    u->model.handle (message, static_cast<int> (size), u->out);
    u->model.counters.messagesSent += static_cast<int> (u->out.answers.size());
}

void tw_unit_time_out (TwUnit* u, int silentMs)
{
    u->out = {};
    // silentMs is handed to the model unchanged as the silence length.
    u->model.timeOut (silentMs, u->out);
    u->model.counters.messagesSent += static_cast<int> (u->out.answers.size());
}

int tw_unit_awaits_program (const TwUnit* u) { return u->model.awaitsProgram() ? 1 : 0; }

void tw_unit_add_fault (TwUnit* u, int kind, int packet, int code)
{
    // Kind 0 is a status fault, 1 stops answering, and 2 restarts. Any other kind is ignored.
    static constexpr UnitModel::Fault::Kind kinds[] = { UnitModel::Fault::Kind::status,
                                                        UnitModel::Fault::Kind::stopAnswering,
                                                        UnitModel::Fault::Kind::restart };
    if (kind < 0 || kind > 2)
        return;

    UnitModel::Fault fault;
    fault.kind = kinds[kind];
    fault.packet = packet;
    fault.statusCode = code;
    u->model.addFault (fault);
}

int tw_unit_answer_count (const TwUnit* u) { return static_cast<int> (u->out.answers.size()); }
// Index checks here also throw through at, as the session getters do.
const uint8_t* tw_unit_answer (const TwUnit* u, int index) { return u->out.answers.at (size_t (index)).data(); }
size_t tw_unit_answer_size (const TwUnit* u, int index) { return u->out.answers.at (size_t (index)).size(); }
int tw_unit_line_count (const TwUnit* u) { return static_cast<int> (u->out.lines.size()); }
const char* tw_unit_line (const TwUnit* u, int index) { return u->out.lines.at (size_t (index)).c_str(); }
const uint8_t* tw_unit_slot (const TwUnit* u, int n) { return u->model.slot (n).data(); }
int tw_unit_has_song (const TwUnit* u, int n) { return u->model.hasSong (n) ? 1 : 0; }

} // extern "C"
