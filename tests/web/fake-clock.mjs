// SPDX-License-Identifier: GPL-3.0-or-later
// A clock for the page's modules whose time moves only when a test says so:
// timers run in the order they fall due, with now() at their due time.
export class FakeClock {
    constructor (start = 1000) {
        this.time = start;
        this.timers = [];
        this.nextId = 1;
    }

    now () {
        return this.time;
    }

    setTimeout (run, milliseconds) {
        const id = this.nextId++;
        this.timers.push({ id, due: this.time + Math.max(0, milliseconds), run });
        return id;
    }

    clearTimeout (id) {
        this.timers = this.timers.filter((t) => t.id !== id);
    }

    // Runs timers until `done()` holds or none is due before `until`; false when it never held.
    runUntil (done, until = this.time + 600000) {
        while (! done()) {
            const next = this.timers.reduce((a, t) => (a === null || t.due < a.due || (t.due === a.due && t.id < a.id) ? t : a), null);
            if (next === null || next.due > until)
                return false;
            this.timers = this.timers.filter((t) => t !== next);
            this.time = Math.max(this.time, next.due);
            next.run();
        }
        return true;
    }

    // Time passes with no timer run, as on a page busy with something else.
    stall (milliseconds) {
        this.time += milliseconds;
    }

    // Lets every timer due within `milliseconds` run, and time pass to then.
    advance (milliseconds) {
        const until = this.time + milliseconds;
        this.runUntil(() => false, until);
        this.time = until;
    }
}
