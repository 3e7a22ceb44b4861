// SPDX-License-Identifier: GPL-3.0-or-later
// The page's wiring: DOM events to the modules beside it and their results
// back into the DOM. What the page decides lives in those modules (and in the
// core); nothing here but reading controls and writing texts.
//
// Everything runs on the page's main thread.
import { prepare, Session, Unit } from './core-api.mjs';
import { budgetGeometry, budgetSvg, budgetText, costRows, costText, pictureSize } from './budget.mjs';
import { accessProblem, placeProblem } from './connect.mjs';
import { DemoLink, demoName } from './demo.mjs';
import { preparedName, progressText, reportListsChanges, reportNumbers, songSummary, songWritten } from './format.mjs';
import { arrivalTime, choosePort, goneProblem, openProblem, outputLink, portList } from './ports.mjs';
import { TransferDriver } from './transfer.mjs';

const $ = (id) => document.getElementById(id);

// Timers on performance.now()'s clock, the one Web MIDI stamps and sends by.
// A zero delay goes through a message channel: chained zero-delay timers are
// slowed to 4 ms each, which the emulated unit's 256 round trips would feel.
const clock = (() => {
    const channel = new MessageChannel(), due = new Map();
    let next = 0;
    channel.port1.onmessage = ({ data }) => {
        const run = due.get(data);
        due.delete(data);
        run?.();
    };
    return {
        now: () => performance.now(),
        setTimeout (run, milliseconds) {
            if (milliseconds > 0)
                return window.setTimeout(run, milliseconds);
            const id = `now-${next++}`;
            due.set(id, run);
            channel.port2.postMessage(id);
            return id;
        },
        clearTimeout (id) {
            if (typeof id === 'string')
                due.delete(id);
            else
                window.clearTimeout(id);
        },
    };
})();

let core;
try {
    core = await globalThis.TunewrightCore();
} catch (error) {
    $('connect-problem').textContent = `The page's core (tunewright-core.js and .wasm) did not load: ${error.message}. Reload the page.`;
    throw error;
}
const session = new Session(core);
const driver = new TransferDriver({ session, clock, onChange: () => render() });

const song = { name: '', bytes: null, base: null, result: null, ready: false,
    options: { dropText: false, cutToFit: false, leaveOutTracks: [], leaveOutChannels: [] } };
const midi = { access: null, input: null, output: null, problems: { input: '', output: '' } };
let demo = null;     // { unit, link } while the emulated unit answers

//==============================================================================
// What the page shows, from the driver and the song.
function pageState () {
    if (driver.state === 'transmitting' || driver.state === 'done' || driver.state === 'failed')
        return driver.state;
    return song.ready && driver.link !== null ? 'ready' : 'start';
}

function render () {
    const busy = driver.transmitting;
    document.body.dataset.state = pageState();
    $('update').disabled = busy || ! song.ready || driver.link === null;
    $('save').disabled = ! song.result?.ok;
    for (const id of ['file', 'drop-text', 'cut-to-fit', 'slot', 'demo', 'connect', 'midi-in', 'midi-out'])
        $(id).disabled = busy || (id.startsWith('midi-') && midi.access === null);
    for (const box of $('costs').querySelectorAll('input'))
        box.disabled = busy;
    $('drop').classList.toggle('disabled', busy);

    $('status').textContent = driver.status;
    $('message').textContent = driver.message;
    $('progress').value = driver.packetsSent;
    // For the browser tests' figures: when the request went out and when the unit confirmed the last packet.
    setData($('progress'), 'startedAt', driver.pressedAt);
    setData($('progress'), 'doneAt', driver.doneAt);
    $('progress-text').textContent = driver.state === 'idle' ? '' : progressText(driver.packetsSent, driver.secondsLeft);
    // Screen readers hear the transfer start and end, not each of its 256 steps.
    $('status').setAttribute('aria-live', busy ? 'off' : 'polite');
    const announcement = transferAnnouncement();
    if ($('transfer-announce').textContent !== announcement)
        $('transfer-announce').textContent = announcement;
}

function transferAnnouncement () {
    switch (driver.state) {
    case 'transmitting': return 'The transfer started.';
    case 'done': return `The transfer ended. Status: ${driver.status}`;
    case 'failed': return 'The transfer failed.';
    default: return '';
    }
}

function setData (element, key, value) {
    if (value === null)
        delete element.dataset[key];
    else
        element.dataset[key] = String(value);
}

//==============================================================================
// The song: prepared by the core, loaded into the session as prepared.
async function openSong (file) {
    if (driver.transmitting || ! file)
        return;
    const bytes = new Uint8Array(await file.arrayBuffer());
    // "Update" may have been pressed while the file was read.
    if (driver.transmitting)
        return;
    song.name = file.name;
    song.bytes = bytes;
    song.options = { dropText: false, cutToFit: false, leaveOutTracks: [], leaveOutChannels: [] };
    $('drop-text').checked = false;
    $('cut-to-fit').checked = false;
    song.base = prepare(core, song.bytes, song.options);
    showSong(song.base);
}

function reprepare () {
    if (song.bytes === null || driver.transmitting)
        return;
    showSong(prepare(core, song.bytes, song.options));
}

function showSong (result) {
    song.result = { ...reportNumbers(result.report), ...result };
    const summary = songSummary(song.result);
    $('song-summary').textContent = summary === '' ? song.name : `${song.name}: ${summary}`;
    $('song-report').textContent = result.report;
    $('song-details').open = reportListsChanges(result.report);
    $('song-problem').textContent = result.ok ? '' : result.problem;

    song.ready = false;
    if (result.ok) {
        const load = session.load(result.file);
        song.ready = load.ok;
        if (! load.ok)
            $('song-problem').textContent = [load.notice, load.status].filter((t) => t !== '').join(' ');
        driver.loaded(load.status);
    } else {
        // Nothing new reached the session: the last song's outcome is not this one's.
        driver.loaded('');
    }
    showBudget();
    render();
}

function showBudget () {
    const picture = $('budget');
    picture.setAttribute('viewBox', `0 0 ${pictureSize.width} ${pictureSize.height}`);
    picture.innerHTML = songWritten(song.result) ? budgetSvg(budgetGeometry(song.result)) : '';
    $('budget-text').textContent = budgetText(song.result);

    const body = $('costs').querySelector('tbody');
    body.replaceChildren(...costRows(song.result, song.base, song.options).map((row) => {
        const tr = document.createElement('tr');
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.id = `leave-out-${row.kind}-${row.number}`;
        box.dataset[row.kind === 'track' ? 'leaveOutTrack' : 'leaveOutChannel'] = String(row.number);
        box.checked = row.leftOut;
        const label = document.createElement('label');
        label.htmlFor = box.id;
        label.textContent = `${row.kind === 'track' ? 'Track' : 'Channel'} ${row.number}`;
        const cost = document.createElement('td');
        cost.className = 'cost';
        cost.textContent = costText(row);
        cost.style.setProperty('--share', row.share.toFixed(3));
        tr.append(cellOf(box), cellOf(label), cost);
        return tr;
    }));
    $('costs').hidden = body.children.length === 0;

    const costs = song.result.costs?.tracks?.length > 0 ? song.result.costs : null;
    $('text-cost').textContent = costs && costs.text > 0 ? (song.options.dropText ? ` (${costs.text} bytes to take back)` : ` (saves ${costs.text} bytes)`) : '';
    $('costs-other').textContent = costs ? `Tempo, time signatures, SysEx and the file's frame take ${costs.other} bytes; they always stay.` : '';
}

function cellOf (element) {
    const td = document.createElement('td');
    td.append(element);
    return td;
}

function saveSong () {
    if (! song.result?.ok)
        return;
    const url = URL.createObjectURL(new Blob([song.result.file], { type: 'audio/midi' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = preparedName(song.name);
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
}

//==============================================================================
// The unit: real ports through Web MIDI, or the emulated one.
const placeProblemHere = () => placeProblem({ protocol: location.protocol, hostname: location.hostname,
    hasWebMidi: typeof navigator.requestMIDIAccess === 'function', userAgent: navigator.userAgent });

async function connect () {
    endDemo();
    const problem = placeProblemHere();
    $('connect-problem').textContent = problem;
    if (problem !== '')
        return;
    try {
        midi.access = await navigator.requestMIDIAccess({ sysex: true });
    } catch (error) {
        $('connect-problem').textContent = accessProblem(error, { userAgent: navigator.userAgent });
        return;
    }
    $('link-text').textContent = 'Connected to this computer\'s MIDI ports: choose the unit\'s input and output.';
    midi.access.onstatechange = () => refreshPorts();
    refreshPorts();
}

function fillPorts (select, list, chosen) {
    const none = new Option(list.length === 0 ? '(no ports)' : '(choose one)', '');
    select.replaceChildren(none, ...list.map((p) => new Option(p.name, p.id)));
    select.value = chosen;
}

// Runs on every port change the browser announces: the lists stay current, and
// a chosen port that went away says so (and ends a transfer over it).
function refreshPorts () {
    if (midi.access === null)
        return;
    const inputs = portList(midi.access.inputs), outputs = portList(midi.access.outputs);
    const inputId = choosePort(inputs, midi.input?.id), outputId = choosePort(outputs, midi.output?.id);

    for (const [kind, port, id] of [['input', midi.input, inputId], ['output', midi.output, outputId]])
        if (port !== null && id !== port.id)
            showPortProblem(kind, goneProblem(kind, port.name, driver.transmitting && demo === null));

    fillPorts($('midi-in'), inputs, inputId);
    fillPorts($('midi-out'), outputs, outputId);
    if (demo === null) {
        if (inputId !== (midi.input?.id ?? ''))
            useInput(inputId);
        if (outputId !== (midi.output?.id ?? ''))
            useOutput(outputId);
    }
    render();
}

// The input's and the output's problems apart: the input and the output open
// side by side, and the one that opens must not wipe out why the other did not.
function showPortProblem (kind, text) {
    midi.problems[kind] = text;
    $('port-problem').textContent = [midi.problems.input, midi.problems.output].filter((t) => t !== '').join(' ');
}

// Opens a chosen port, or says why it would not open: true when it opened and
// is still the chosen one. A port the user moved away from while it opened
// says nothing, so it can neither blame nor clear the port chosen since.
async function openPort (kind, port) {
    let problem = '';
    try {
        await port.open();
    } catch (error) {
        problem = openProblem(kind, port.name, error);
    }
    if (midi[kind] !== port)
        return false;
    showPortProblem(kind, problem);
    return problem === '';
}

async function useInput (id) {
    if (midi.input !== null) {
        midi.input.onmidimessage = null;
        if (midi.input.id !== id)
            driver.interrupt(goneProblem('input', midi.input.name, true));
    }
    midi.input = id ? midi.access.inputs.get(id) ?? null : null;
    if (midi.input === null)
        return;
    const input = midi.input;
    if (! await openPort('input', input))
        return;
    input.onmidimessage = (event) => {
        if (demo === null && midi.input === input)
            driver.receive(event.data, arrivalTime(event.timeStamp, performance.now()));
    };
}

async function useOutput (id) {
    const previous = midi.output;
    midi.output = id ? midi.access.outputs.get(id) ?? null : null;
    if (previous !== null && previous !== midi.output)
        driver.lose(goneProblem('output', previous.name, driver.transmitting));
    if (midi.output === null)
        return;
    const output = midi.output;
    if (! await openPort('output', output)) {
        if (midi.output === output) {
            midi.output = null;
            render();
        }
        return;
    }
    if (midi.output === output && demo === null)
        driver.setLink(outputLink(output));
}

// The real input keeps its handler, which ignores it while the demo runs.
function startDemo () {
    endDemo();
    if (driver.link !== null)
        driver.lose('');
    const unit = new Unit(core);
    try {
        for (const fault of new URLSearchParams(location.search).getAll('fault'))
            unit.addFault(fault);
    } catch (error) {
        $('connect-problem').textContent = `The address asks for a fault the emulated unit does not know (${error.message}); `
            + 'faults are status:PACKET:CODE, silent:PACKET or restart:PACKET.';
    }
    const log = $('unit-log');
    log.textContent = '';
    const link = new DemoLink({ unit, clock,
        deliver: (bytes, arrival) => driver.receive(bytes, arrival),
        log: (lines) => {
            log.textContent += lines.map((l) => `${l}\n`).join('');
            log.scrollTop = log.scrollHeight;
        } });
    demo = { unit, link };
    $('unit-log-details').hidden = false;
    $('unit-log-details').open = true;
    $('link-text').textContent = `${demoName}: an emulated VT9R answers, and nothing leaves this computer.`;
    driver.setLink(link);
}

// relinkOutput: the real output chosen before the demo (if open) is the link again.
function endDemo ({ relinkOutput = true } = {}) {
    if (demo === null)
        return;
    demo.link.close();
    driver.lose('');
    demo.unit.free();
    demo = null;
    $('unit-log-details').hidden = true;
    $('link-text').textContent = '';
    if (relinkOutput && midi.output !== null && midi.output.connection === 'open')
        driver.setLink(outputLink(midi.output));
}

//==============================================================================
$('connect').addEventListener('click', connect);
$('demo').addEventListener('click', startDemo);
$('midi-in').addEventListener('change', (e) => { endDemo(); useInput(e.target.value); });
$('midi-out').addEventListener('change', (e) => {
    endDemo({ relinkOutput: false });
    useOutput(e.target.value);
});

$('file').addEventListener('change', (e) => openSong(e.target.files[0]));
// A file dropped anywhere on the page is the song (the browser would otherwise
// open it in place of the page); the drop zone shows where to aim.
const drop = $('drop');
document.addEventListener('dragover', (e) => {
    e.preventDefault();
    drop.classList.add('over');
});
document.addEventListener('dragleave', (e) => {
    if (e.relatedTarget === null)
        drop.classList.remove('over');
});
document.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    openSong(e.dataTransfer.files[0]);
});

$('drop-text').addEventListener('change', (e) => { song.options.dropText = e.target.checked; reprepare(); });
$('cut-to-fit').addEventListener('change', (e) => { song.options.cutToFit = e.target.checked; reprepare(); });
$('costs').addEventListener('change', (e) => {
    const { leaveOutTrack, leaveOutChannel } = e.target.dataset;
    const [key, number] = leaveOutTrack !== undefined ? ['leaveOutTracks', Number(leaveOutTrack)] : ['leaveOutChannels', Number(leaveOutChannel)];
    const chosen = new Set(song.options[key]);
    if (e.target.checked)
        chosen.add(number);
    else
        chosen.delete(number);
    song.options[key] = [...chosen].sort((a, b) => a - b);
    reprepare();
});

session.setSlot(Number($('slot').value));
$('slot').addEventListener('change', (e) => session.setSlot(Number(e.target.value)));
$('update').addEventListener('click', () => {
    session.setSlot(Number($('slot').value));
    driver.start();
});
$('save').addEventListener('click', saveSong);

// Leaving in the middle would leave the unit waiting for the rest of the song.
addEventListener('beforeunload', (e) => {
    if (driver.transmitting)
        e.preventDefault();
});

// Said at once rather than after a press that cannot work.
$('connect-problem').textContent = placeProblemHere();

if ('serviceWorker' in navigator && location.protocol !== 'file:')
    navigator.serviceWorker.register('sw.js').catch((error) => console.warn('offline use unavailable:', error));

render();
