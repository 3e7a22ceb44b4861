// SPDX-License-Identifier: GPL-3.0-or-later
// The WebAssembly core prepares and converts a song exactly as the native
// command line does: same bytes out, same texts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test, before } from 'node:test';

import { prepare, Session } from '../../web/core/core-api.mjs';
import { fixtureSongs, loadCore, realLookingSongs, runNative, tempDir } from './support.mjs';

let core;
before(async () => { core = await loadCore(); });

const songs = [...fixtureSongs(), ...realLookingSongs(11, 12)];

// The native lines about FILE, with its "tunewright-cli: FILE: " taken off,
// and the summary lines, in the order the core's report gives them.
function nativeReport (file, run) {
    const prefix = `tunewright-cli: ${file}: `;
    const err = run.stderr.split('\n').filter((l) => l.startsWith(prefix)).map((l) => l.slice(prefix.length));
    const summary = run.stdout.split('\n').filter((l) => /^(Events|Prepared): /.test(l));
    const last = err.length > 0 && /^(does not fit|cannot be prepared): /.test(err.at(-1)) ? [err.pop()] : [];
    return [...err, ...summary, ...last];
}

describe('prepare matches tunewright-cli prepare', () => {
    const options = [
        { name: 'plain', flags: [], opts: {} },
        { name: '--drop-text --cut-to-fit', flags: ['--drop-text', '--cut-to-fit'], opts: { dropText: true, cutToFit: true } },
    ];

    for (const file of songs)
        for (const { name, flags, opts } of options)
            test(`${path.basename(file)} (${name})`, () => {
                const out = path.join(tempDir(), 'prepared.mid');
                const native = runNative('prepare', ...flags, file, out);
                const wasm = prepare(core, fs.readFileSync(file), opts);

                assert.equal(wasm.ok, native.status === 0, native.stderr);
                if (wasm.ok)
                    assert.deepEqual(Buffer.from(wasm.file), fs.readFileSync(out));
                assert.deepEqual(wasm.report.split('\n').slice(0, -1), nativeReport(file, native));
            });
});

// prepare --costs's rows: [['track', 3, bytes], ...] in their order, then text and other.
function nativeCosts (stdout) {
    const rows = [];
    for (const line of stdout.split('\n')) {
        const m = /^ {2}(track|channel|text events|other) *(\d*) +(\d+) bytes +\d+\.\d % of 16383/.exec(line);
        if (m)
            rows.push([m[1], m[2] === '' ? 0 : Number(m[2]), Number(m[3])]);
    }
    return rows;
}

function costRows (costs) {
    return [...costs.tracks.map((t) => ['track', t.track, t.bytes]),
        ...costs.channels.map((c) => ['channel', c.channel, c.bytes]),
        ['text events', 0, costs.text], ['other', 0, costs.other]];
}

describe('prepare with tracks and channels left out matches tunewright-cli prepare --costs', () => {
    for (const file of songs)
        test(path.basename(file), (t) => {
            const bytes = fs.readFileSync(file);
            const tracks = prepare(core, bytes).tracks;
            if (tracks === 0)
                return t.skip('refused before its tracks were read');

            const choices = [
                { leaveOutTracks: [tracks], leaveOutChannels: [10] },
                { leaveOutTracks: [1], leaveOutChannels: [1, 2], dropText: true },
                { leaveOutChannels: [10], cutToFit: true },
                { leaveOutTracks: [tracks + 1] },
            ];
            for (const options of choices) {
                const flags = [...(options.dropText ? ['--drop-text'] : []),
                    ...(options.cutToFit ? ['--cut-to-fit'] : []),
                    ...(options.leaveOutTracks ?? []).flatMap((n) => ['--leave-out-track', String(n)]),
                    ...(options.leaveOutChannels ?? []).flatMap((n) => ['--leave-out-channel', String(n)])];
                const out = path.join(tempDir(), 'prepared.mid');
                const native = runNative('prepare', '--costs', ...flags, file, out);
                const wasm = prepare(core, bytes, options);
                const what = `${flags.join(' ')}: ${native.stderr}`;

                assert.equal(wasm.ok, native.status === 0, what);
                if (wasm.ok)
                    assert.deepEqual(Buffer.from(wasm.file), fs.readFileSync(out), what);
                assert.deepEqual(wasm.report.split('\n').slice(0, -1), nativeReport(file, native), what);
                // Costs once the whole song was written, fitting or not.
                assert.deepEqual(wasm.timeline.length > 0 ? costRows(wasm.costs) : [], nativeCosts(native.stdout),
                    what);

                if (wasm.timeline.length > 0) {
                    // The timeline ends with the whole song, more than a file cut to fit.
                    if (options.cutToFit && wasm.ok && wasm.runsOut !== null)
                        assert.ok(wasm.timeline.at(-1).bytes > wasm.bytes, what);
                    else
                        assert.equal(wasm.timeline.at(-1).bytes, wasm.bytes, what);
                    const fits = /; it fits up to (.*)$/m.exec(native.stderr);
                    if (fits)
                        assert.equal(wasm.runsOut?.text, fits[1], what);
                    assert.equal(wasm.runsOut === null, wasm.timeline.at(-1).bytes <= wasm.limit, what);
                }
            }
        });
});

describe('load matches tunewright-cli convert', () => {
    for (const file of [...songs, ...songs.map((f) => ({ prepared: f }))]) {
        const source = typeof file === 'string' ? file : file.prepared;
        const title = typeof file === 'string' ? path.basename(file) : `${path.basename(source)} prepared`;

        test(title, (t) => {
            const dir = tempDir();
            let bytes = fs.readFileSync(source);
            let input = source;

            if (typeof file !== 'string') {
                const prepared = prepare(core, bytes);
                if (! prepared.ok)
                    return t.skip('not prepared');
                input = path.join(dir, 'in.mid');
                fs.writeFileSync(input, prepared.file);
                bytes = prepared.file;
            }

            const image = path.join(dir, 'song.bin'), packets = path.join(dir, 'song.syx');
            const native = runNative('convert', input, '--song-image', image, '--packets', packets);
            const session = new Session(core);
            try {
                const wasm = session.load(bytes);
                const lines = native.stdout.split('\n').slice(0, -1);

                assert.equal(wasm.ok, native.status === 0, native.stderr);
                assert.equal(wasm.status, lines.at(-1));
                if (wasm.notice !== '')
                    assert.equal(wasm.notice, lines.at(-2));
                const division = lines.find((l) => l.startsWith('Division: '));
                assert.equal(wasm.division, division ? Number(division.split(' ')[1]) : -1);

                if (wasm.ok) {
                    assert.ok(lines.includes(`Content: ${wasm.contentLength} of 16383 bytes`), native.stdout);
                    assert.deepEqual(Buffer.from(session.songImage()), fs.readFileSync(image));
                    assert.deepEqual(Buffer.from(session.packets()), fs.readFileSync(packets));
                }
            } finally {
                session.free();
            }
        });
    }
});
