// SPDX-License-Identifier: GPL-3.0-or-later
// The site as it is put together and served: every file the page needs is in
// it and in the offline cache's list, a changed file gives the cache a new
// name, the server gives browsers the types they insist on, and the page's
// words and numbers come out as the page shows them.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { describe, test, before } from 'node:test';

import { prepare } from '../../web/core/core-api.mjs';
import { minutesSeconds, preparedName, progressText, reportListsChanges, reportNumbers, songSummary } from '../../web/page/format.mjs';
import { coreDir, loadCore, sourceDir, tempDir } from './support.mjs';

// Puts the site together from `source` (a checkout) into a new folder: its path.
function assemble (source = sourceDir) {
    const site = path.join(tempDir(), 'site');
    const run = spawnSync('cmake', [`-DSOURCE_DIR=${source}`, `-DCORE_DIR=${coreDir}`, `-DSITE_DIR=${site}`,
        '-P', path.join(sourceDir, 'web/assemble-site.cmake')], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return site;
}

const cachedFiles = (site) => {
    const text = fs.readFileSync(path.join(site, 'sw.js'), 'utf8');
    return { name: /const cacheName = '([^']*)'/.exec(text)[1], files: JSON.parse(/const files = (\[[^\]]*\])/.exec(text)[1].replace(/'/g, '"').replace(/,\s*\]/, ']')) };
};

describe('the site', () => {
    test('holds the page, the core and its wrapper, and the offline cache lists every one of them', () => {
        const site = assemble();
        const files = fs.readdirSync(site).sort();
        for (const name of ['index.html', 'app.mjs', 'core-api.mjs', 'tunewright-core.js', 'tunewright-core.wasm', 'manifest.webmanifest', 'icon.svg'])
            assert.ok(files.includes(name), name);
        const cached = cachedFiles(site);
        assert.match(cached.name, /^tunewright-[0-9a-f]{16}$/);
        assert.deepEqual([...cached.files].filter((f) => f !== './').sort(), files.filter((f) => f !== 'sw.js'));
    });

    test('a changed page file gives the cache a new name, an unchanged one the same', () => {
        const checkout = tempDir();
        fs.cpSync(path.join(sourceDir, 'web/page'), path.join(checkout, 'web/page'), { recursive: true });
        fs.cpSync(path.join(sourceDir, 'web/core/core-api.mjs'), path.join(checkout, 'web/core/core-api.mjs'));
        const first = cachedFiles(assemble(checkout)).name;
        assert.equal(cachedFiles(assemble(checkout)).name, first);
        fs.appendFileSync(path.join(checkout, 'web/page/style.css'), '\n/* changed */\n');
        assert.notEqual(cachedFiles(assemble(checkout)).name, first);
    });

    test('the offline cache fetches its files past the browser\'s HTTP cache, so an old core never pairs with a new .wasm', async () => {
        const site = assemble();
        const stored = [];
        const listeners = {};
        const context = vm.createContext({
            self: { addEventListener: (type, listener) => { listeners[type] = listener; }, skipWaiting: async () => {} },
            caches: { open: async () => ({ addAll: async (requests) => { stored.push(...requests); } }) },
            Request: class { constructor (url, init = {}) { this.url = url; this.cache = init.cache ?? 'default'; } },
        });
        vm.runInContext(fs.readFileSync(path.join(site, 'sw.js'), 'utf8'), context);
        let installed;
        listeners.install({ waitUntil: (promise) => { installed = promise; } });
        await installed;

        assert.deepEqual(stored.map((r) => r.url), cachedFiles(site).files);
        for (const request of stored)
            assert.equal(request.cache, 'reload', request.url ?? String(request));
    });

    test('index.html has every element the browser tests drive', () => {
        const html = fs.readFileSync(path.join(sourceDir, 'web/page/index.html'), 'utf8');
        const ids = ['connect', 'connect-why', 'connect-problem', 'demo', 'midi-in', 'midi-out', 'port-problem', 'file', 'drop',
            'song-summary', 'song-report', 'song-problem', 'budget', 'budget-text', 'drop-text', 'cut-to-fit', 'costs', 'slot',
            'update', 'progress', 'progress-text', 'status', 'message', 'save', 'unit-log'];
        for (const id of ids)
            assert.match(html, new RegExp(`\\bid="${id}"`), id);
        assert.match(html, /<option value="0">SONG 01<\/option>\s*<option value="1">SONG 02<\/option>\s*<option value="2">SONG 03<\/option>/);
        assert.match(html, /<input id="file" type="file" accept=".mid,.midi,.smf,.kar,.rmi">/);
        assert.match(html, /<progress id="progress" max="256"/);
        // The bar has a name; its 256 steps are not read out, the transfer's start and end are.
        const label = /<progress id="progress"[^>]* aria-labelledby="([^"]+)"/.exec(html);
        assert.ok(label, 'the progress bar is labelled');
        assert.match(html, new RegExp(`id="${label[1]}"[^>]*>[^<]+<`));
        assert.doesNotMatch(html, /id="progress-text"[^>]*aria-live/);
        assert.match(html, /id="transfer-announce"[^>]*aria-live="polite"/);
        assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//, 'nothing from another host');
    });
});

test('serve-web.py serves the site on localhost with the types browsers insist on', async () => {
    const site = assemble();
    const server = spawn('python3', [path.join(sourceDir, 'scripts/serve-web.py'), '--port', '0', '--directory', site, '--quiet'],
        { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
        const address = await new Promise((resolve, reject) => {
            let out = '';
            server.stdout.on('data', (d) => {
                out += d;
                const m = /on (http:\/\/localhost:\d+\/)/.exec(out);
                if (m)
                    resolve(m[1]);
            });
            server.on('exit', (code) => reject(new Error(`serve-web.py ended (${code}): ${out}`)));
        });
        const types = { 'index.html': 'text/html', 'app.mjs': 'text/javascript', 'tunewright-core.wasm': 'application/wasm',
            'tunewright-core.js': 'text/javascript', 'manifest.webmanifest': 'application/manifest+json', 'icon.svg': 'image/svg+xml' };
        for (const [name, type] of Object.entries(types)) {
            const response = await fetch(new URL(name, address).href.replace('localhost', '127.0.0.1'));
            assert.equal(response.status, 200, name);
            assert.equal(response.headers.get('content-type').split(';')[0], type, name);
            assert.deepEqual(Buffer.from(await response.arrayBuffer()), fs.readFileSync(path.join(site, name)), name);
        }
    } finally {
        server.kill();
    }
});

describe('the page\'s words and numbers', () => {
    let core;
    before(async () => { core = await loadCore(); });

    test('the song summary comes from what prepare says, and leaves out what it does not', () => {
        const result = prepare(core, fs.readFileSync(path.join(sourceDir, 'docs/demo-song.mid')));
        assert.equal(songSummary({ ...reportNumbers(result.report), ...result }).replace(/^format 0, 1 track, division \d+; /, ''),
            '402 events in, 402 out; 1639 of 16383 bytes');
        assert.equal(songSummary({ format: 1, tracks: 6, division: 480, eventsIn: 3418, eventsOut: 3412, bytes: 13738, limit: 16383 }),
            'format 1, 6 tracks, division 480; 3418 events in, 3412 out; 13738 of 16383 bytes');
        assert.equal(songSummary({ format: 0, tracks: 1, division: 96 }), 'format 0, 1 track, division 96');
        assert.deepEqual(reportNumbers('Prepared: 53148 of 16383 bytes, format 0, division 48\ndoes not fit: ...\n'), { bytes: 53148, limit: 16383 });

        // A file prepare could not read has no sizes or events to show, only what its header said.
        const unread = (bytes) => { const r = prepare(core, Uint8Array.from(bytes)); return songSummary({ ...reportNumbers(r.report), ...r }); };
        assert.equal(unread(Buffer.from('not a MIDI file')), '');
        assert.equal(unread([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 2, 1, 0xe0]), 'format 1, division 480');
    });

    test('the report lists changes only when a line comes before its summary', () => {
        const demo = fs.readFileSync(path.join(sourceDir, 'docs/demo-song.mid'));
        const cases = [
            [prepare(core, demo).report, false],
            [prepare(core, demo, { dropText: true }).report, true],
            ['skipped 1 chunk that holds no track\nEvents: 3 in, 3 out\nPrepared: 40 of 16383 bytes, format 0, division 48\n', true],
            ['cannot be prepared: not a MIDI file\n', false],
            ['', false],
        ];
        for (const [report, lists] of cases)
            assert.equal(reportListsChanges(report), lists, report);
    });

    test('times, progress and the saved file\'s name', () => {
        const cases = [
            [minutesSeconds(0), '0:00'], [minutesSeconds(59.9), '0:59'], [minutesSeconds(96), '1:36'], [minutesSeconds(3600), '60:00'],
            [progressText(0, null), '0 of 256 packets'], [progressText(100, 3), '100 of 256 packets, about 3 s left'],
            [progressText(256, 0), '256 of 256 packets'],
            [preparedName('My Song.MID'), 'My Song-vt9r.mid'], [preparedName('a.b.kar'), 'a.b-vt9r.mid'],
            [preparedName('noext'), 'noext-vt9r.mid'], [preparedName('.mid'), 'song-vt9r.mid'],
        ];
        for (const [got, expected] of cases)
            assert.equal(got, expected);
    });
});
