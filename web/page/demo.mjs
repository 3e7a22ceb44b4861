// SPDX-License-Identifier: GPL-3.0-or-later
// "Try without a unit": the core's emulated unit (core-api.mjs's Unit) behind
// a link like a MIDI port's. What the page sends reaches the unit at the time
// the send carries; the unit's answers come back one per turn of the event
// loop, never from inside a send, stamped with the time the unit sent them,
// as a port stamps a message with its arrival rather than its handling.
//
// Runs on the page's main thread (or in Node's tests, on a fake clock).

export const demoName = 'VT9R (emulated, in this page)';

// unit: a core Unit; clock: { now, setTimeout, clearTimeout };
// deliver (bytes, arrival): an answer for the page, as from its input;
// log (lines): the unit's log lines, as tunewright-emulator prints them.
export class DemoLink {
    constructor ({ unit, clock, deliver, log = () => {} }) {
        this.name = demoName;
        this.unit = unit;
        this.clock = clock;
        this.deliver = deliver;
        this.log = log;
        this.toUnit = [];       // { bytes, at }, in the order sent
        this.toPage = [];       // the unit's answers, oldest first: { bytes, at }
        this.timer = null;
        this.closed = false;
    }

    send (bytes, at) {
        if (this.closed)
            throw new Error('the emulated unit is gone');
        this.toUnit.push({ bytes: Uint8Array.from(bytes), at });
        this.pump();
    }

    // The page heard nothing for `milliseconds`: a unit still waiting for the
    // page gives up as the real one does (status 7); one that is not, does nothing.
    silence (milliseconds) {
        if (this.closed)
            return;
        this.take(this.unit.timeOut(milliseconds));
        this.pump();
    }

    close () {
        this.closed = true;
        if (this.timer !== null)
            this.clock.clearTimeout(this.timer);
        this.timer = null;
        this.toUnit = [];
        this.toPage = [];
    }

    take ({ answers, lines }) {
        if (lines.length > 0)
            this.log(lines);
        const at = this.clock.now();
        this.toPage.push(...answers.map((bytes) => ({ bytes, at })));
    }

    pump () {
        if (this.timer !== null || this.closed)
            return;
        let wait;
        if (this.toPage.length > 0)
            wait = 0;
        else if (this.toUnit.length > 0)
            wait = Math.max(0, this.toUnit[0].at - this.clock.now());
        else
            return;
        this.timer = this.clock.setTimeout(() => this.step(), wait);
    }

    // One thing per turn: an answer to the page, else the next message due at the unit.
    step () {
        this.timer = null;
        if (this.closed)
            return;
        if (this.toPage.length > 0) {
            const { bytes, at } = this.toPage.shift();
            this.deliver(bytes, at);
        }
        else if (this.toUnit.length > 0 && this.toUnit[0].at <= this.clock.now())
            this.take(this.unit.receive(this.toUnit.shift().bytes));
        this.pump();
    }
}
