// SPDX-License-Identifier: GPL-3.0-or-later
// The 16 KB budget as a picture: the song's bytes over its time against the
// unit's limit, where it runs out, and what each part costs. Geometry and
// markup only, from what prepare() returns, so it is drawn the same in the
// page and checked in Node.
import { minutesSeconds, songLimit, songWritten } from './format.mjs';

export const pictureSize = { width: 640, height: 240 };
const margin = { left: 64, right: 16, top: 28, bottom: 36 };

// A step from `steps` giving at most `most` ticks over `span`.
function tickStep (span, steps, most) {
    return steps.find((s) => span / s <= most) ?? steps.at(-1) * Math.ceil(span / (steps.at(-1) * most));
}

// The whole song's size, before any cut: the timeline ends with it.
export function wholeSize (result) {
    return result.timeline?.length > 0 ? result.timeline.at(-1).bytes : result.bytes;
}

const escapeXml = (text) => String(text).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
const round = (v) => Math.round(v * 10) / 10;

// Where everything goes, in the picture's coordinates (y grows downwards).
// The bytes at each bar's start joined up, over seconds: a written song's
// timeline always holds its first bar's start and its end.
export function budgetGeometry (result, { width, height } = pictureSize) {
    const limit = result.limit ?? songLimit;
    const bytes = wholeSize(result) ?? 0;
    const plot = { x: margin.left, y: margin.top, w: width - margin.left - margin.right, h: height - margin.top - margin.bottom };
    const { timeline } = result;
    const top = Math.max(limit, bytes, ...timeline.map((p) => p.bytes)) * 1.08;
    const yOf = (b) => plot.y + plot.h - (b / top) * plot.h;
    const geometry = { width, height, plot, limit, bytes, limitY: round(yOf(limit)), over: bytes > limit };

    const byteStep = tickStep(top, [1024, 2048, 4096, 8192, 16384, 32768, 65536], 6);
    const byteTicks = [];
    for (let b = 0; b <= top; b += byteStep)
        byteTicks.push({ bytes: b, label: b === 0 ? '0' : `${b / 1024} KB` });

    geometry.yTicks = byteTicks.map((t) => ({ y: round(yOf(t.bytes)), label: t.label }));
    const end = Math.max(timeline.at(-1).seconds, 1);
    const xOf = (s) => plot.x + (s / end) * plot.w;
    geometry.points = timeline.map((p) => ({ x: round(xOf(p.seconds)), y: round(yOf(p.bytes)) }));

    const secondStep = tickStep(end, [10, 15, 30, 60, 120, 300, 600], 8);
    geometry.timeTicks = [];
    for (let s = 0; s <= end; s += secondStep)
        geometry.timeTicks.push({ x: round(xOf(s)), label: minutesSeconds(s) });

    const lastBar = Math.max(...timeline.map((p) => p.bar));
    const barStep = tickStep(lastBar, [1, 2, 4, 8, 16, 32, 64, 128], 10);
    geometry.barTicks = timeline.filter((p, i) => (p.bar === 1 || p.bar % barStep === 0) && timeline.findIndex((q) => q.bar === p.bar) === i)
        .map((p) => ({ x: round(xOf(p.seconds)), label: String(p.bar) }));

    const runsOut = result.runsOut ?? null;
    // Cut to fit, the file is good and ends where the song ran out.
    geometry.runsOut = runsOut === null ? null
        : { x: round(xOf(runsOut.seconds)), label: `${result.ok ? 'cut before' : 'runs out at'} ${runsOut.text}` };
    return geometry;
}

// The picture's contents, for the <svg> of the page (its viewBox is the geometry's size).
export function budgetSvg (g) {
    const { plot } = g;
    const parts = [];
    parts.push(`<rect class="plot" x="${plot.x}" y="${plot.y}" width="${plot.w}" height="${plot.h}"/>`);

    for (const t of g.yTicks)
        parts.push(`<line class="grid" x1="${plot.x}" x2="${plot.x + plot.w}" y1="${t.y}" y2="${t.y}"/>`,
            `<text class="tick" x="${plot.x - 6}" y="${t.y + 4}" text-anchor="end">${escapeXml(t.label)}</text>`);
    // The first labels start at the axis, clear of the axis names left of it.
    const anchor = (x) => (x <= plot.x + 0.5 ? 'start' : 'middle');
    for (const t of g.timeTicks)
        parts.push(`<text class="tick" x="${t.x}" y="${plot.y + plot.h + 16}" text-anchor="${anchor(t.x)}">${escapeXml(t.label)}</text>`);
    for (const t of g.barTicks)
        parts.push(`<text class="tick bar-tick" x="${t.x}" y="${plot.y + plot.h + 30}" text-anchor="${anchor(t.x)}">${escapeXml(t.label)}</text>`);
    parts.push(`<text class="axis" x="${plot.x - 6}" y="${plot.y + plot.h + 16}" text-anchor="end">time</text>`,
        `<text class="axis" x="${plot.x - 6}" y="${plot.y + plot.h + 30}" text-anchor="end">bar</text>`);

    const line = g.points.map((p, i) => `${i === 0 ? 'M' : 'L'}${p.x} ${p.y}`).join(' ');
    const bottom = plot.y + plot.h;
    const area = `${line} L${g.points.at(-1).x} ${bottom} L${g.points[0].x} ${bottom} Z`;
    parts.push('<clipPath id="budget-over"><rect x="0" y="0" width="' + g.width + '" height="' + g.limitY + '"/></clipPath>');
    parts.push(`<path class="song" d="${area}"/>`, `<path class="song over" d="${area}" clip-path="url(#budget-over)"/>`,
        `<path class="song-line" d="${line}"/>`);
    parts.push(`<line class="limit" x1="${plot.x}" x2="${plot.x + plot.w}" y1="${g.limitY}" y2="${g.limitY}"/>`,
        `<text class="limit-label" x="${plot.x + 4}" y="${g.limitY - 6}">the unit's limit: ${g.limit} bytes</text>`);
    if (g.runsOut !== null)
        parts.push(`<line class="runs-out" x1="${g.runsOut.x}" x2="${g.runsOut.x}" y1="${plot.y}" y2="${bottom}"/>`,
            `<text class="runs-out-label" x="${g.runsOut.x}" y="${plot.y - 8}" text-anchor="${g.runsOut.x > plot.x + plot.w / 2 ? 'end' : 'start'}">${escapeXml(g.runsOut.label)}</text>`);
    return parts.join('\n');
}

// The picture in words, for #budget-text.
export function budgetText (result) {
    const limit = result.limit ?? songLimit;
    const whole = wholeSize(result);
    if (whole === undefined || ! songWritten(result))
        return '';
    if (whole <= limit)
        return `The song takes ${whole} of the unit's ${limit} bytes; ${limit - whole} are left.`;
    const where = result.runsOut ? `; it runs out at ${result.runsOut.text}` : '';
    const over = `The song takes ${whole} bytes, ${whole - limit} more than the unit's ${limit}${where}.`;
    if (result.ok)
        return `${over} Cut before there, it takes ${result.bytes} bytes.`;
    return `${over} Leave something out below, or end it where it fits.`;
}

// The rows of the costs table: every track and every channel with a message,
// each with what leaving it out saves (for one left out, what taking it back
// adds) and whether the user left it out. From the current result; from `base`
// (the file prepared without options) when the current one has none, as when
// it was refused before it was written. A part left out stays listed, so it
// can be taken back.
export function costRows (result, base, options = {}) {
    const source = result.costs?.tracks?.length > 0 ? result : base;
    const costs = source?.costs;
    if (! costs || costs.tracks.length === 0)
        return [];
    const total = Math.max(wholeSize(source) ?? 0, 1);
    const tracksOut = new Set(options.leaveOutTracks ?? []), channelsOut = new Set(options.leaveOutChannels ?? []);
    const channels = [...costs.channels];
    for (const channel of channelsOut)
        if (! channels.some((c) => c.channel === channel))
            channels.push(base?.costs?.channels?.find((c) => c.channel === channel) ?? { channel, bytes: 0 });
    channels.sort((a, b) => a.channel - b.channel);
    return [
        ...costs.tracks.map(({ track, bytes }) => ({ kind: 'track', number: track, bytes, share: bytes / total, leftOut: tracksOut.has(track) })),
        ...channels.map(({ channel, bytes }) => ({ kind: 'channel', number: channel, bytes, share: bytes / total, leftOut: channelsOut.has(channel) })),
    ];
}

// What a cost means in its row: "saves 2100 bytes", or for a part left out "2100 bytes to take back".
export function costText (row) {
    return row.leftOut ? `${row.bytes} bytes to take back` : `saves ${row.bytes} bytes`;
}
