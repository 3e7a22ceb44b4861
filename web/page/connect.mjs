// SPDX-License-Identifier: GPL-3.0-or-later
// Why MIDI access cannot be had, in words, with what to do about it. Plain
// functions of what the page can see (its address, the browser, the error),
// so every case can be tried without that browser.

const desktop = 'the desktop program VT9R Tunewright';

export function isFirefox (userAgent) {
    return /\bFirefox\//.test(userAgent);
}

// Safari on a Mac, and every browser on an iPhone or iPad (they all use Safari's engine).
export function isSafariEngine (userAgent) {
    return /\b(iPhone|iPad|iPod)\b/.test(userAgent)
        || (/\bSafari\//.test(userAgent) && ! /\b(Chrome|Chromium|Edg|OPR|Firefox)\//.test(userAgent));
}

// Before asking: a page the browser will never give SysEx to. '' when none of these.
// where: { protocol, hostname } of the page's address; hasWebMidi: navigator.requestMIDIAccess exists.
export function placeProblem ({ protocol, hostname, hasWebMidi, userAgent = '' }) {
    if (protocol === 'file:')
        return 'This page was opened from a file (file://), and browsers let only pages from an https:// address or from '
            + 'http://localhost use MIDI with SysEx. Run scripts/web.sh and open the address it prints, or put the site on an https:// web server.';
    const local = hostname === 'localhost' || hostname === '127.0.0.1' || hostname === '[::1]' || hostname.endsWith('.localhost');
    if (protocol === 'http:' && ! local)
        return `This page was opened from a plain http:// address (${hostname}), and browsers let only pages from an https:// address `
            + 'or from http://localhost use MIDI with SysEx. Open it through https://, or on the computer that serves it through http://localhost.';
    if (! hasWebMidi) {
        if (isSafariEngine(userAgent))
            return 'Safari, and every browser on an iPhone or iPad, cannot talk to MIDI devices (they have no Web MIDI). '
                + `Open this page in Chrome, Edge or Firefox on a computer, or use ${desktop}.`;
        return `This browser cannot talk to MIDI devices (it has no Web MIDI). Open this page in Chrome, Edge or Firefox on a computer, or use ${desktop}.`;
    }
    return '';
}

// After asking: why requestMIDIAccess({ sysex: true }) was refused.
export function accessProblem (error, { userAgent = '' } = {}) {
    const name = error?.name ?? '';
    if (name === 'SecurityError' || name === 'NotAllowedError') {
        if (isFirefox(userAgent))
            return 'Firefox gives a page MIDI access through a small "site permission add-on" for this site, which it offers only while a MIDI device is connected. '
                + 'Connect the unit\'s MIDI interface, press Connect again, choose "Continue to Installation" and then "Add". '
                + 'If you removed the add-on, it is offered again the same way; if you blocked it, allow it again in Settings, Privacy & Security, Permissions.';
        return 'MIDI access with SysEx was refused for this page. To allow it again, click the icon left of the address (the padlock or the settings icon), '
            + 'set "MIDI devices" (in Chrome and Edge "MIDI device control & reprogram") to Allow, reload the page and press Connect again.';
    }
    if (name === 'NotSupportedError')
        return `This browser does not let pages send SysEx messages, which the song travels in. Use Chrome, Edge or Firefox on a computer, or ${desktop}.`;
    if (name === 'AbortError' || name === 'InvalidStateError')
        return 'The browser could not reach this computer\'s MIDI system'
            + `${error?.message ? ` (${error.message})` : ''}. On Linux it needs the ALSA sequencer (/dev/snd/seq: load the snd-seq module); `
            + 'elsewhere, check that the MIDI interface\'s driver is installed. Then reload the page and press Connect again, or try without a unit.';
    return `MIDI access failed${error?.message ? ` (${error.message})` : ''}. Reload the page and press Connect again, or use ${desktop}.`;
}
