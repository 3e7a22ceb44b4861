// SPDX-License-Identifier: GPL-3.0-or-later
// The Web MIDI ports as the page lists and uses them, without the page.

// The ports of a MIDIInputMap or MIDIOutputMap that are there: [{ id, name }].
export function portList (map) {
    const list = [];
    for (const port of map.values())
        if (port.state !== 'disconnected')
            list.push({ id: port.id, name: port.name ?? port.id });
    return list;
}

// The port to have chosen after the list changed: the one chosen before while it
// is still there, else the first that looks like the unit's, else none ('').
export function choosePort (list, chosenId) {
    if (chosenId && list.some((p) => p.id === chosenId))
        return chosenId;
    return list.find((p) => /vt9r/i.test(p.name))?.id ?? '';
}

// A message's arrival on performance.now()'s clock. Web MIDI stamps messages on
// that clock; a stamp from another (or none) would put every send at the wrong time.
export function arrivalTime (timeStamp, now) {
    return Number.isFinite(timeStamp) && timeStamp > 0 && Math.abs(timeStamp - now) < 1000 ? timeStamp : now;
}

// kind: 'input' or 'output'.
export function openProblem (kind, name, error) {
    return `The MIDI ${kind} "${name}" could not be opened${error?.message ? ` (${error.message})` : ''}. `
        + 'Another program may be using it (on Windows only one program at a time may use a MIDI port): '
        + `close that program, then choose the ${kind} again.`;
}

export function goneProblem (kind, name, duringTransfer) {
    return `The MIDI ${kind} "${name}" went away${duringTransfer ? ' in the middle of the transfer' : ''} (unplugged, or its driver stopped). `
        + `Plug the interface in again and choose it${duringTransfer ? ', then press Update to send the song again' : ''}.`;
}

// A link for the transfer driver over an opened MIDIOutput: sends at the
// timestamp given, by the browser's MIDI clock, not by a page timer.
export function outputLink (output) {
    return {
        name: output.name,
        send (bytes, at) {
            output.send(bytes, at);
        },
    };
}
