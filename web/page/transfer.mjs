// SPDX-License-Identifier: GPL-3.0-or-later
// Drives a transfer through the core's Session: the page's part of the
// handshake is only carrying messages and keeping time. Every message from the
// unit goes to the session with its arrival time; every send the session asks
// for goes out at the time it carries (the arrival plus the pause before a
// packet), on the same clock, so the pause is the output's timestamp and not a
// page timer (a hidden tab slows timers down). The status box shows the
// session's texts only.
//
// Runs on the page's main thread (or in Node's tests, on a fake clock).
import { packetCount } from './format.mjs';

// As tunewright-cli install's default --timeout.
export const defaultTimeoutMs = 10000;

// Seconds left, from the pace of the packets since the data start.
export class PaceEstimate {
    start (time) {
        this.startedAt = time;
    }

    secondsLeft (packetsSent, time) {
        if (this.startedAt === undefined || packetsSent < 1 || packetsSent >= packetCount)
            return null;
        const perPacket = (time - this.startedAt) / packetsSent;
        return Math.ceil(perPacket * (packetCount - packetsSent) / 1000);
    }
}

// A link is where the session's messages go: { name, send (bytes, at), silence? (ms) }.
// send() may throw when the port has gone; silence() tells an emulated unit the
// program has been quiet for that long.
//
// clock: { now (), setTimeout (fn, ms), clearTimeout (id) } with now() on the
// clock the link's timestamps use (performance.now() for Web MIDI).
// onChange (driver) is called after every step that may have changed what the page shows.
export class TransferDriver {
    constructor ({ session, clock, timeoutMs = defaultTimeoutMs, onChange = () => {} }) {
        this.session = session;
        this.clock = clock;
        this.timeoutMs = timeoutMs;
        this.onChange = onChange;
        this.link = null;
        this.state = 'idle';            // 'idle' | 'transmitting' | 'done' | 'failed'
        this.status = '';
        this.packetsSent = 0;
        this.secondsLeft = null;
        this.message = '';
        this.pace = new PaceEstimate();
        this.watchdog = null;
        this.started = false;
        this.pressedAt = null;          // when "Update" sent its request, on the clock
        this.doneAt = null;             // when the last packet's acknowledgement came
    }

    get transmitting () {
        return this.state === 'transmitting';
    }

    // A new link (an opened output, the emulated unit) or none. The session
    // sends a newly opened output its attach message.
    setLink (link) {
        this.link = link;
        this.run(this.session.setOutputOpen(link !== null, this.clock.now()));
        this.onChange(this);
    }

    // "Update": false, and nothing happens, while a transfer runs or nothing can be sent.
    start () {
        if (this.transmitting || this.link === null)
            return false;
        this.state = 'transmitting';
        this.message = '';
        this.packetsSent = 0;
        this.secondsLeft = null;
        this.started = false;
        this.pressedAt = this.clock.now();
        this.doneAt = null;
        this.arm();
        this.run(this.session.pressUpdate(this.pressedAt));
        this.onChange(this);
        return true;
    }

    // A new song in the session: its load status for the box, and the last transfer's outcome forgotten.
    loaded (statusText) {
        if (this.transmitting)
            return;
        this.state = 'idle';
        this.status = statusText;
        this.message = '';
        this.packetsSent = 0;
        this.secondsLeft = null;
        this.onChange(this);
    }

    // A message from the unit's input, with its arrival on the clock. Only
    // what the handshake acts on counts as hearing from the unit: an
    // interface's active sensing or a keyboard on the same input does not
    // keep the watchdog waiting.
    // Outside a transfer (before "Update", after one ended or failed) only the
    // status texts count: a stray or late acknowledgement neither sends a
    // packet nor turns a failure into "done".
    receive (bytes, arrival) {
        const actions = this.session.receive(bytes, arrival);
        if (! this.transmitting) {
            if (this.session.transmitting)
                this.session.abandon();
            this.run(actions.filter((action) => action.kind === 'status'));
            this.onChange(this);
            return;
        }
        if (actions.length > 0)
            this.arm();
        this.run(actions);
        this.onChange(this);
    }

    // The link's port went away (or could not be used): `why` says so in words.
    lose (why) {
        this.link = null;
        const during = this.transmitting;
        this.run(this.session.setOutputOpen(false, this.clock.now()));
        if (during)
            this.fail(why);
        this.onChange(this);
    }

    // The unit's input went away: the transfer cannot go on, but the output
    // stays, so "Update" works again once an input is back.
    interrupt (why) {
        if (this.transmitting)
            this.fail(why);
        this.onChange(this);
    }

    run (actions) {
        for (const action of actions) {
            switch (action.kind) {
            case 'send':
                this.send(action);
                break;
            case 'status':
                this.status = action.text;
                break;
            case 'event':
                this.follow(action);
                break;
            default:
                break;      // a pause: already in the sends' times
            }
        }
    }

    send (action) {
        if (this.link === null)
            return;
        try {
            this.link.send(action.bytes, action.at);
        } catch (error) {
            const name = this.link.name;
            this.link = null;
            this.session.setOutputOpen(false, this.clock.now());
            this.fail(`Sending to "${name}" failed (${error.message}). Check that the unit is connected, choose its output again and press Update.`);
        }
    }

    follow ({ event, packetsSent, statusCode, at }) {
        switch (event) {
        case 'started':
            this.state = 'transmitting';
            this.started = true;
            this.message = '';
            this.packetsSent = 0;
            this.pace.start(at);
            this.arm();
            break;
        case 'packetSent':
            this.packetsSent = packetsSent;
            this.secondsLeft = this.pace.secondsLeft(packetsSent, at);
            break;
        case 'acknowledgedWhenDone':
            this.disarm();
            this.state = 'done';
            this.doneAt = at;
            this.secondsLeft = null;
            break;
        case 'deviceError':
            this.fail(`The unit answered with error code ${statusCode}${this.status ? ` (${this.status.trim()})` : ''}: the song is not stored. Press Update to send it again.`);
            break;
        case 'sendFailed':
            this.fail('No MIDI output is open, so nothing was sent. Choose the unit\'s output (or try without a unit) and press Update again.');
            break;
        default:
            break;
        }
    }

    // The first reason stays: what follows a lost port or a silence (sends
    // failing, a late error from the unit) only repeats it less clearly.
    fail (message) {
        this.disarm();
        this.session.abandon();
        if (this.state === 'failed' && this.message !== '')
            return;
        this.state = 'failed';
        this.secondsLeft = null;
        this.message = message;
    }

    arm () {
        this.disarm();
        this.watchdog = this.clock.setTimeout(() => this.timedOut(), this.timeoutMs);
    }

    disarm () {
        if (this.watchdog !== null)
            this.clock.clearTimeout(this.watchdog);
        this.watchdog = null;
    }

    // No message from the unit for timeoutMs while a transfer ran.
    timedOut () {
        this.watchdog = null;
        if (! this.transmitting)
            return;
        const seconds = this.timeoutMs / 1000;
        this.link?.silence?.(this.timeoutMs);
        if (this.packetsSent >= packetCount)
            // The status box keeps the core's "Completed!": it means all were sent, not stored.
            this.fail(`"Completed!" means all ${packetCount} packets were sent, but the unit did not confirm the last packet within ${seconds} s, `
                + 'so the song may not be stored. Press Update to send it again.');
        else
            this.fail(`No answer from the unit for ${seconds} s${this.started ? ', in the middle of the transfer' : ''}. `
                + 'Check that the chosen input and output are the unit\'s and that the unit is waiting for an update, then press Update again.');
        this.onChange(this);
    }
}
