// SPDX-License-Identifier: GPL-3.0-or-later
// The page's words and numbers, without the page: what the song holds, the
// transfer's progress. Texts that come from the core (the status box, the
// report) are shown as they are and never built here.

export const songLimit = 16383;
export const packetCount = 256;

// 83.4 -> "1:23", as the command line writes times.
export function minutesSeconds (seconds) {
    const whole = Math.max(0, Math.floor(seconds));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// Whether prepare got as far as writing the song (it did for one too large,
// not for a file it could not read): only then are its sizes and events real.
export function songWritten (result) {
    if (result.ok)
        return true;
    if (Array.isArray(result.timeline))
        return result.timeline.length > 0;
    return (result.bytes ?? 0) > 0;
}

// "format 1, 6 tracks, division 480; 3418 events in, 3412 out; 13738 of 16383 bytes".
// Parts the result does not carry, or that a file never read has not got, are left out.
export function songSummary (result) {
    const parts = [];
    const source = [];
    const written = songWritten(result);
    if (result.format !== undefined && result.format >= 0)
        source.push(`format ${result.format}`);
    if (result.tracks !== undefined && (written || result.tracks > 0))
        source.push(`${result.tracks} ${result.tracks === 1 ? 'track' : 'tracks'}`);
    if (result.division !== undefined && result.format >= 0)
        source.push(`division ${result.division}`);
    if (source.length > 0)
        parts.push(source.join(', '));
    if (! written)
        return parts.join('; ');
    if (result.eventsIn !== undefined)
        parts.push(`${result.eventsIn} events in, ${result.eventsOut} out`);
    if (result.bytes !== undefined)
        parts.push(`${result.bytes} of ${result.limit ?? songLimit} bytes`);
    return parts.join('; ');
}

// What the report's summary lines say, for a result that does not carry the
// numbers itself: "Events: 3418 in, 3412 out" and "Prepared: 13738 of 16383 bytes, ...".
export function reportNumbers (report) {
    const numbers = {};
    const events = /^Events: (\d+) in, (\d+) out$/m.exec(report);
    if (events) {
        numbers.eventsIn = Number(events[1]);
        numbers.eventsOut = Number(events[2]);
    }
    const prepared = /^Prepared: (\d+) of (\d+) bytes/m.exec(report);
    if (prepared) {
        numbers.bytes = Number(prepared[1]);
        numbers.limit = Number(prepared[2]);
    }
    return numbers;
}

// Whether prepare's report lists anything it changed: lines before its
// "Events:" summary ("left out 3 text events", a note it moved).
export function reportListsChanges (report) {
    const summary = /^Events: /m.exec(report ?? '');
    return summary !== null && summary.index > 0;
}

// "N of 256 packets, about S s left"; without an estimate yet, only the count.
export function progressText (packetsSent, secondsLeft) {
    const count = `${packetsSent} of ${packetCount} packets`;
    if (packetsSent >= packetCount || secondsLeft === null || secondsLeft === undefined)
        return count;
    return `${count}, about ${secondsLeft} s left`;
}

// The prepared file's name for saving: "my-song.mid" -> "my-song-vt9r.mid".
export function preparedName (name) {
    const stem = (name ?? '').replace(/\.(mid|midi|smf|kar|rmi)$/i, '') || 'song';
    return `${stem}-vt9r.mid`;
}
