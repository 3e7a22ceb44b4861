// SPDX-License-Identifier: GPL-3.0-or-later
// prepare in the WebAssembly core, on the 1 MB format-1 file of
// PrepareBench.cpp (built the same way here), for comparison with its native
// BM_Prepare/bytes:1048576:
//   node bench/web_prepare.mjs            (after a build that made build/web/)
//   build/bench/tunewright-bench-prepare --benchmark_filter=BM_Prepare
import { prepare } from '../web/core/core-api.mjs';
import { loadCore } from '../tests/web/support.mjs';

function varLen (out, v) {
    if (v >= 128 * 128)
        out.push(0x80 | (v >> 14));
    if (v >= 128)
        out.push(0x80 | ((v >> 7) & 0x7f));
    out.push(v & 0x7f);
}

const bigEndian = (value, size) => Array.from({ length: size }, (_, i) => (value >>> (8 * (size - 1 - i))) & 0xff);

// PrepareBench.cpp's formatOneFile: 8 tracks of eighth notes, a controller every bar.
function formatOneFile (atLeast) {
    const tracks = 8, perTrack = Math.floor(atLeast / tracks);
    const file = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, ...bigEndian(tracks, 2), ...bigEndian(480, 2)];

    for (let t = 0; t < tracks; ++t) {
        const track = [0x00, 0xff, 0x03, 0x06, ...Buffer.from('Track'), 0x31 + t];
        if (t === 0)
            track.push(0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20, 0x00, 0xff, 0x58, 0x04, 4, 2, 24, 8);
        for (let i = 0; track.length < perTrack; ++i) {
            const key = 40 + (i * 7 + t * 5) % 40;
            varLen(track, i === 0 ? 0 : 10 + i % 7);
            track.push(0x90 | t, key, 100);
            varLen(track, 220 + i % 11);
            track.push(0x90 | t, key, 0);
            if (i % 8 === 0) {
                varLen(track, 0);
                track.push(0xb0 | t, 11, i % 128);
            }
        }
        track.push(0x00, 0xff, 0x2f, 0x00);
        file.push(0x4d, 0x54, 0x72, 0x6b, ...bigEndian(track.length, 4));
        for (const byte of track)
            file.push(byte);
    }
    return Uint8Array.from(file);
}

const core = await loadCore();
const file = formatOneFile(1024 * 1024);
let result;
for (let i = 0; i < 3; ++i)
    result = prepare(core, file);           // warm-up

const times = [];
for (let i = 0; i < 20; ++i) {
    const start = process.hrtime.bigint();
    result = prepare(core, file);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
times.sort((a, b) => a - b);

const events = /Events: (\d+) in/.exec(result.report)?.[1];
console.log(`file ${file.length} bytes, ${events} events in, ${result.ok ? 'fits' : 'too large for the unit'}`);
console.log(`WebAssembly prepare: median ${times[10].toFixed(2)} ms, min ${times[0].toFixed(2)} ms (20 runs, copy in and out included)`);
