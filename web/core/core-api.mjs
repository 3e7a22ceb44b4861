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

// "tunewright-cli prepare" in memory: { ok, file, problem, report }.
export function prepare (core, bytes, { dropText = false, cutToFit = false } = {}) {
    const result = withInput(core, bytes, (pointer) =>
        core._tw_prepare(pointer, bytes.length, dropText ? 1 : 0, cutToFit ? 1 : 0));
    if (result === 0)
        throw new Error('the core is out of memory');
    try {
        return {
            ok: core._tw_prepared_ok(result) === 1,
            file: copyOut(core, core._tw_prepared_file(result), core._tw_prepared_file_size(result)),
            problem: core.UTF8ToString(core._tw_prepared_problem(result)),
            report: core.UTF8ToString(core._tw_prepared_report(result)),
        };
    } finally {
        core._tw_prepared_free(result);
    }
}

// The buffers "Open SMF" loads into, for the page's whole run. Call free() when done.
export class Session {
    constructor (core) {
        this.core = core;
        this.handle = core._tw_session_new();
        if (this.handle === 0)
            throw new Error('the core is out of memory');
    }

    free () {
        this.core._tw_session_free(this.handle);
        this.handle = 0;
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

    // The 256 packets as SysEx messages, back to back.
    packets () {
        const core = this.core;
        return copyOut(core, core._tw_session_packets(this.handle), core._tw_session_packets_size(this.handle));
    }
}
