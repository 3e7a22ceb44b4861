// SPDX-License-Identifier: GPL-3.0-or-later
// A thin typed layer over the WebAssembly core's C interface (TunewrightCore.h):
// it copies bytes in and out, so no caller ever holds a pointer into the
// core's memory, and hands every result back to the core once read.
//
// `core` is the instance the emscripten factory resolves to (TunewrightCore()).

function copyIn (core, bytes) {
    const pointer = core._malloc(Math.max(bytes.length, 1));
    if (pointer === 0)
        throw new Error('the core is out of memory');
    // Taken after the allocation, which may have grown the memory.
    core.HEAPU8.set(bytes, pointer);
    return pointer;
}

function copyOut (core, pointer, size) {
    return core.HEAPU8.slice(pointer, pointer + size);
}

function withInput (core, bytes, use) {
    const pointer = copyIn(core, bytes);
    try {
        return use(pointer);
    } finally {
        core._free(pointer);
    }
}

// TwActionKind and TransferEvent::Kind, in their order there.
const actionKinds = { send: 0, status: 1, pause: 2, event: 3 };
export const transferEvents = ['started', 'packetSent', 'acknowledgedWhenDone', 'deviceError', 'sendFailed'];

// Copies a list of whole numbers into the core as C ints, for use(pointer);
// a null pointer for an empty list.
function withInts (core, numbers, use) {
    if (numbers.length === 0)
        return use(0);
    const bytes = new Uint8Array(new Int32Array(numbers.map((n) => Math.trunc(n))).buffer);
    return withInput(core, bytes, use);
}

// "tunewright-cli prepare" in memory, with its options:
//   { ok, file, problem, report,
//     format, tracks, division, eventsIn, eventsOut, bytes, limit,
//     costs, timeline, runsOut }
// file, problem and report are as the command line's (report: its lines about
// the file, without "tunewright-cli: FILE: "). bytes is file's size, limit the
// most the unit keeps (16383).
//
// costs, timeline and runsOut are of the whole song as written with these
// options, before any cut (empty, and runsOut null, when it was not written):
//   costs.tracks    [{ track, bytes }] for every track, 1-based as the report names them
//   costs.channels  [{ channel, bytes }] for each channel 1..16 with any message in the song
//   costs.text      the text events
//     Each is exactly how many bytes smaller the whole song gets when that
//     track, channel or the text is left out as well, the other options as
//     they are; for one these options already leave out, how many bytes
//     larger it gets when taken back. Leaving two out saves about, not
//     exactly, their sum (running status and delta-times join neighbours).
//   costs.other     not a saving: what the song spends on anything but channel
//                   messages and text (header, end, tempo, time signatures, SysEx...)
//   timeline        [{ bar, seconds, bytes }]: its size at the start of each bar
//                   (of every few bars past 2000 bars), then at its end (the whole size)
//   runsOut         null when the whole song fits, else where its first event
//                   that does not fit stands: { bar, beat, seconds, text }, text
//                   as the command line words it ("bar 12, beat 3 (0:41)"), also
//                   when cutToFit made the file fit
// prepare --costs prints the same costs.
export function prepare (core, bytes,
    { dropText = false, cutToFit = false, leaveOutTracks = [], leaveOutChannels = [] } = {}) {
    const result = withInput(core, bytes, (pointer) =>
        withInts(core, leaveOutTracks, (tracks) =>
            withInts(core, leaveOutChannels, (channels) =>
                core._tw_prepare_options(pointer, bytes.length, dropText ? 1 : 0, cutToFit ? 1 : 0,
                    tracks, leaveOutTracks.length, channels, leaveOutChannels.length))));
    if (result === 0)
        throw new Error('the core is out of memory');
    try {
        const tracks = core._tw_prepared_tracks(result);
        const written = core._tw_prepared_timeline_count(result) > 0;
        const costs = { tracks: [], channels: [], text: 0, other: 0 };
        if (written) {
            for (let track = 1; track <= tracks; ++track)
                costs.tracks.push({ track, bytes: core._tw_prepared_track_cost(result, track) });
            for (let channel = 1; channel <= 16; ++channel) {
                const cost = core._tw_prepared_channel_cost(result, channel);
                if (cost > 0)
                    costs.channels.push({ channel, bytes: cost });
            }
            costs.text = core._tw_prepared_text_cost(result);
            costs.other = core._tw_prepared_other_cost(result);
        }

        const timeline = [];
        for (let i = 0, count = core._tw_prepared_timeline_count(result); i < count; ++i)
            timeline.push({
                bar: core._tw_prepared_timeline_bar(result, i),
                seconds: core._tw_prepared_timeline_seconds(result, i),
                bytes: core._tw_prepared_timeline_bytes(result, i),
            });

        const runsOut = core._tw_prepared_runs_out(result) !== 1 ? null : {
            bar: core._tw_prepared_runs_out_bar(result),
            beat: core._tw_prepared_runs_out_beat(result),
            seconds: core._tw_prepared_runs_out_seconds(result),
            text: core.UTF8ToString(core._tw_prepared_runs_out_text(result)),
        };

        const file = copyOut(core, core._tw_prepared_file(result), core._tw_prepared_file_size(result));
        return {
            ok: core._tw_prepared_ok(result) === 1,
            file,
            problem: core.UTF8ToString(core._tw_prepared_problem(result)),
            report: core.UTF8ToString(core._tw_prepared_report(result)),
            format: core._tw_prepared_format(result),
            tracks,
            division: core._tw_prepared_division(result),
            eventsIn: core._tw_prepared_events_in(result),
            eventsOut: core._tw_prepared_events_out(result),
            bytes: file.length,
            limit: core._tw_song_limit(),
            costs,
            timeline,
            runsOut,
        };
    } finally {
        core._tw_prepared_free(result);
    }
}

// An object of the core that the caller owns until free() hands it back.
class Owned {
    constructor (core, kind) {
        this.core = core;
        this.kind = kind;
        this.handle = core[`_tw_${kind}_new`]();
        if (this.handle === 0)
            throw new Error('the core is out of memory');
    }

    free () {
        this.core[`_tw_${this.kind}_free`](this.handle);
        this.handle = 0;
    }
}

// The buffers "Open SMF" loads into, for the page's whole run. Call free() when done.
export class Session extends Owned {
    constructor (core) {
        super(core, 'session');
    }

    // As "Open SMF": { ok, status, notice, division, contentLength }.
    load (bytes) {
        const core = this.core;
        const ok = withInput(core, bytes, (pointer) => core._tw_session_load(this.handle, pointer, bytes.length)) === 1;
        return {
            ok,
            status: core.UTF8ToString(core._tw_session_load_status(this.handle)),
            notice: core.UTF8ToString(core._tw_session_load_notice(this.handle)),
            division: core._tw_session_division(this.handle),
            contentLength: core._tw_session_content_length(this.handle),
        };
    }

    // The 16384 bytes the packets carry.
    songImage () {
        const core = this.core;
        return copyOut(core, core._tw_session_song_image(this.handle), core._tw_session_song_image_size(this.handle));
    }

    // 0 to 2 for "SONG 01" to "SONG 03"; anything else: none chosen.
    setSlot (slot) {
        this.core._tw_session_set_slot(this.handle, slot);
    }

    // While no output is open the handshake's sends fail, and it says so. A
    // newly opened output gets the AttachMessage: the actions to carry out.
    setOutputOpen (open, now = 0) {
        this.core._tw_session_set_output_open(this.handle, open ? 1 : 0, now);
        return this.actions();
    }

    // "Update" pressed at `now` (milliseconds, the caller's clock): the actions to carry out.
    pressUpdate (now = 0) {
        this.core._tw_session_press_update(this.handle, now);
        return this.actions();
    }

    // A message from the unit that arrived at `arrival`: the actions to carry out,
    // in order. Each send carries `at`, when it is due on the caller's clock.
    receive (bytes, arrival = 0) {
        const core = this.core;
        withInput(core, bytes, (pointer) => core._tw_session_receive(this.handle, pointer, bytes.length, arrival));
        return this.actions();
    }

    // The page gave up on the transfer: a late acknowledgement sends no packet.
    abandon () {
        this.core._tw_session_abandon(this.handle);
    }

    get packetsSent () {
        return this.core._tw_session_packets_sent(this.handle);
    }

    get transmitting () {
        return this.core._tw_session_transmitting(this.handle) === 1;
    }

    actions () {
        const core = this.core, h = this.handle;
        const list = [];
        for (let i = 0, count = core._tw_session_action_count(h); i < count; ++i) {
            const bytes = copyOut(core, core._tw_session_action_bytes(h, i), core._tw_session_action_size(h, i));
            const at = core._tw_session_action_at(h, i);
            switch (core._tw_session_action_kind(h, i)) {
            case actionKinds.send:
                list.push({ kind: 'send', bytes, at });
                break;
            case actionKinds.status:
                list.push({ kind: 'status', text: new TextDecoder().decode(bytes), at });
                break;
            case actionKinds.pause:
                list.push({ kind: 'pause', milliseconds: core._tw_session_action_value(h, i), at });
                break;
            default:
                list.push({
                    kind: 'event',
                    event: transferEvents[core._tw_session_action_value(h, i)],
                    packetsSent: core._tw_session_action_packets(h, i),
                    statusCode: core._tw_session_action_code(h, i),
                    at,
                });
            }
        }
        return list;
    }

    // The 256 packets as SysEx messages, back to back.
    packets () {
        const core = this.core;
        return copyOut(core, core._tw_session_packets(this.handle), core._tw_session_packets_size(this.handle));
    }
}

// The emulated unit of tunewright-demo. Call free() when done.
export class Unit extends Owned {
    constructor (core) {
        super(core, 'unit');
    }

    // A message from the program: { answers, lines }, the unit's messages to the program and its log.
    receive (bytes) {
        const core = this.core;
        withInput(core, bytes, (pointer) => core._tw_unit_receive(this.handle, pointer, bytes.length));
        return this.outcome();
    }

    // The program was silent for `milliseconds` while the unit waited: { answers, lines }.
    timeOut (milliseconds) {
        this.core._tw_unit_time_out(this.handle, milliseconds);
        return this.outcome();
    }

    get awaitsProgram () {
        return this.core._tw_unit_awaits_program(this.handle) === 1;
    }

    // As tunewright-emulator --fault: status:PACKET:CODE, silent:PACKET, restart:PACKET ("start" for the data start).
    addFault (text) {
        const match = /^(status|silent|restart):(start|\d+)(?::(\d+))?$/.exec(text);
        if (match === null || (match[1] === 'status') !== (match[3] !== undefined))
            throw new Error(`not a fault: ${text}`);
        const kind = ['status', 'silent', 'restart'].indexOf(match[1]);
        this.core._tw_unit_add_fault(this.handle, kind, match[2] === 'start' ? -1 : Number(match[2]), Number(match[3] ?? 0));
    }

    // Slot n's 16384 bytes, or null while no song is stored there.
    slot (n) {
        const core = this.core;
        return core._tw_unit_has_song(this.handle, n) === 1 ? copyOut(core, core._tw_unit_slot(this.handle, n), 16384) : null;
    }

    outcome () {
        const core = this.core, h = this.handle;
        const answers = [], lines = [];
        for (let i = 0, n = core._tw_unit_answer_count(h); i < n; ++i)
            answers.push(copyOut(core, core._tw_unit_answer(h, i), core._tw_unit_answer_size(h, i)));
        for (let i = 0, n = core._tw_unit_line_count(h); i < n; ++i)
            lines.push(core.UTF8ToString(core._tw_unit_line(h, i)));
        return { answers, lines };
    }
}
