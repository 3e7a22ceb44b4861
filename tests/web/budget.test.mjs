// SPDX-License-Identifier: GPL-3.0-or-later
// The budget picture's geometry and words: the song's bytes over its time
// against the unit's 16383, where it runs out, and what each part costs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { budgetGeometry, budgetSvg, budgetText, costRows, costText } from '../../web/page/budget.mjs';

// A song of `bars` bars of 2 s each, `perBar` bytes each, as prepare's timeline gives it.
function song (bars, perBar, extra = {}) {
    const timeline = Array.from({ length: bars }, (_, i) => ({ bar: i + 1, seconds: 2 * i, bytes: 20 + perBar * i }));
    timeline.push({ bar: bars, seconds: 2 * bars, bytes: 20 + perBar * bars });
    return { bytes: 20 + perBar * bars, limit: 16383, timeline, runsOut: null, ...extra };
}

const size = { width: 640, height: 240 };
const close = (a, b, why) => assert.ok(Math.abs(a - b) <= 0.5, `${why}: ${a} vs ${b}`);

describe('the timeline', () => {
    test('starts at the plot\'s bottom left, ends at its right, and rises with the bytes', () => {
        const g = budgetGeometry(song(100, 100), size);
        const { plot, points } = g;
        assert.equal(points[0].x, plot.x);
        close(points[0].y, plot.y + plot.h, 'the start, 20 bytes, is at the bottom');
        close(points.at(-1).x, plot.x + plot.w, 'the end');
        for (let i = 1; i < points.length; ++i) {
            assert.ok(points[i].x >= points[i - 1].x, 'time runs right');
            assert.ok(points[i].y <= points[i - 1].y, 'bytes run up');
        }
    });

    test('puts the limit where the bytes reach it, and marks where the song runs out', () => {
        // 200 bars of 100 bytes: the limit falls inside bar 164 (16383 - 20 = 16363 bytes), at about 327 s of 400.
        const g = budgetGeometry(song(200, 100, { runsOut: { bar: 164, beat: 2, seconds: 327, text: 'bar 164, beat 2 (5:27)' } }), size);
        const { plot, points } = g;
        assert.ok(g.over);
        const crossing = points.findIndex((p) => p.y < g.limitY);
        assert.equal(crossing, 164, 'the first point above the limit line is the start of bar 165');
        close(g.runsOut.x, plot.x + (327 / 400) * plot.w, 'runs out');
        assert.equal(g.runsOut.label, 'runs out at bar 164, beat 2 (5:27)');
        assert.ok(points.at(-1).y >= g.plot.y, 'the top of the song stays inside the plot');

        // Cut to fit: the file is good and small, but the picture still shows the whole song and where it was cut.
        const cut = budgetGeometry({ ...song(200, 100, { runsOut: { bar: 164, beat: 2, seconds: 327, text: 'bar 164, beat 2 (5:27)' } }), ok: true, bytes: 16350 }, size);
        assert.deepEqual(cut.points, points);
        assert.ok(cut.over);
        assert.equal(cut.runsOut.label, 'cut before bar 164, beat 2 (5:27)');
    });

    test('keeps the limit in sight for a small song, and labels time and bars in steps that fit', () => {
        const g = budgetGeometry(song(8, 100), size);
        assert.ok(g.limitY >= g.plot.y && g.limitY < g.plot.y + g.plot.h / 4);
        assert.equal(g.runsOut, null);

        const long = budgetGeometry(song(300, 10), size);   // 10 minutes
        assert.deepEqual(long.timeTicks.map((t) => t.label), ['0:00', '2:00', '4:00', '6:00', '8:00', '10:00']);
        assert.deepEqual(long.barTicks.map((t) => t.label), ['1', '32', '64', '96', '128', '160', '192', '224', '256', '288']);
        for (const t of [...long.timeTicks, ...long.barTicks])
            assert.ok(t.x >= long.plot.x && t.x <= long.plot.x + long.plot.w + 0.5, `${t.label} inside`);
    });

    test('draws the line, the part over the limit and the marker as SVG', () => {
        const svg = budgetSvg(budgetGeometry(song(200, 100, { runsOut: { bar: 164, beat: 2, seconds: 327, text: 'bar 164, beat 2 (5:27) <&>' } }), size));
        assert.match(svg, /<path class="song-line" d="M64 \d+(\.\d)? L/);
        assert.match(svg, /<path class="song over" d="[^"]+" clip-path="url\(#budget-over\)"\/>/);
        assert.match(svg, /runs out at bar 164, beat 2 \(5:27\) &lt;&amp;&gt;<\/text>/);
        assert.match(svg, /the unit's limit: 16383 bytes/);
    });
});

test('the picture in words', () => {
    const timeline = (whole) => [{ bar: 1, seconds: 0, bytes: 20 }, { bar: 9, seconds: 30, bytes: whole }];
    const cases = [
        [{ bytes: 1639, limit: 16383 }, 'The song takes 1639 of the unit\'s 16383 bytes; 14744 are left.'],
        [{ bytes: 16383, limit: 16383, timeline: timeline(16383) }, 'The song takes 16383 of the unit\'s 16383 bytes; 0 are left.'],
        [{ ok: false, bytes: 53148, limit: 16383, timeline: timeline(53148), runsOut: { text: 'bar 43, beat 3 (1:36)' } },
            'The song takes 53148 bytes, 36765 more than the unit\'s 16383; it runs out at bar 43, beat 3 (1:36). Leave something out below, or end it where it fits.'],
        [{ ok: false, bytes: 16384, limit: 16383 }, 'The song takes 16384 bytes, 1 more than the unit\'s 16383. Leave something out below, or end it where it fits.'],
        [{ ok: true, bytes: 16330, limit: 16383, timeline: timeline(49420), runsOut: { text: 'bar 44, beat 1 (0:59)' } },
            'The song takes 49420 bytes, 33037 more than the unit\'s 16383; it runs out at bar 44, beat 1 (0:59). Cut before there, it takes 16330 bytes.'],
        [{ ok: false, problem: 'not a MIDI file' }, ''],
        [{ ok: false, problem: 'not a MIDI file', bytes: 0, limit: 16383, timeline: [] }, ''],
    ];
    for (const [result, text] of cases)
        assert.equal(budgetText(result), text);
});

describe('the costs table', () => {
    const base = { bytes: 4000, costs: { tracks: [{ track: 1, bytes: 100 }, { track: 2, bytes: 3000 }], channels: [{ channel: 3, bytes: 900 }, { channel: 10, bytes: 2000 }], text: 50, other: 30 } };
    const rowsOf = (rows) => rows.map((r) => [r.kind, r.number, r.bytes, r.leftOut]);

    test('lists every track and channel, each ticked only when the user left it out', () => {
        assert.deepEqual(rowsOf(costRows(base, base, {})), [
            ['track', 1, 100, false], ['track', 2, 3000, false], ['channel', 3, 900, false], ['channel', 10, 2000, false]]);
        assert.deepEqual(costRows(base, base, {}).map((r) => r.share), [0.025, 0.75, 0.225, 0.5]);
        assert.deepEqual(costRows(base, base, { leaveOutTracks: [2], leaveOutChannels: [10] }).filter((r) => r.leftOut).map((r) => `${r.kind} ${r.number}`),
            ['track 2', 'channel 10']);
    });

    test('takes the current figures, keeps a left-out channel the current song no longer has, and falls back to the first when there are none', () => {
        const current = { bytes: 1000, costs: { tracks: [{ track: 1, bytes: 80 }, { track: 2, bytes: 20 }], channels: [{ channel: 10, bytes: 700 }], text: 0, other: 30 } };
        assert.deepEqual(rowsOf(costRows(current, base, { leaveOutChannels: [3] })), [
            ['track', 1, 80, false], ['track', 2, 20, false], ['channel', 3, 900, true], ['channel', 10, 700, false]]);
        const refused = { ok: false, bytes: 0, costs: { tracks: [], channels: [], text: 0, other: 0 } };
        assert.deepEqual(rowsOf(costRows(refused, base, { leaveOutTracks: [1] })).slice(0, 2), [['track', 1, 100, true], ['track', 2, 3000, false]]);
        assert.deepEqual(costRows({ bytes: 10 }, { bytes: 10 }, {}), [], 'a core without costs: no rows');
    });

    test('says what a row saves, or what taking it back adds', () => {
        assert.equal(costText({ bytes: 2100, leftOut: false }), 'saves 2100 bytes');
        assert.equal(costText({ bytes: 2100, leftOut: true }), '2100 bytes to take back');
    });
});
