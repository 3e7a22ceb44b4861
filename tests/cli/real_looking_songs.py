# SPDX-License-Identifier: GPL-3.0-or-later
"""Songs shaped like the files people save from sequencers and DAWs, made with mido.

A conductor track (names, tempo changes, time signatures, markers), then one
track per part: drums, bass, chords with the sustain pedal, a melody with
pitch bends and lyrics, each with its program, volume, pan and reverb.
Timing is humanised, some files carry a GM or GS reset, a bulk SysEx dump or
a long copyright text. Nothing here is taken from any real song.
"""
import io
import random

import mido

DIVISIONS = [96, 120, 192, 240, 384, 480, 960, 1024]


def _at(track_events, tick, msg):
    track_events.append((tick, msg))


def _to_track(name, timed):
    track = mido.MidiTrack()
    track.append(mido.MetaMessage('track_name', name=name, time=0))
    now = 0
    for tick, msg in sorted(timed, key=lambda e: e[0]):
        track.append(msg.copy(time=tick - now))
        now = tick
    return track


def make_song(rng, division=None, bars=None, parts=None, song_format=1, dumps=0):
    """A mido.MidiFile; notes of one key and channel never overlap, but may touch across tracks.

    dumps: how many 256-byte setup SysEx messages (a synthesizer's bulk dump) it starts with.
    """
    division = division or rng.choice(DIVISIONS)
    bars = bars or rng.randrange(16, 120)
    parts = parts or rng.randrange(3, 9)
    beats = rng.choice([4, 4, 4, 3, 6])
    quarter_per_bar = beats if beats != 6 else 3
    bar_ticks = division * quarter_per_bar
    humanise = max(1, division // 48)

    def jitter():
        return rng.randrange(0, humanise + 1)

    conductor = []
    _at(conductor, 0, mido.MetaMessage('time_signature', numerator=beats, denominator=8 if beats == 6 else 4))
    _at(conductor, 0, mido.MetaMessage('key_signature', key=rng.choice(['C', 'G', 'F', 'Bb', 'Am', 'Em'])))
    _at(conductor, 0, mido.MetaMessage('set_tempo', tempo=rng.randrange(350000, 900000)))
    if rng.random() < 0.3:
        _at(conductor, 0, mido.MetaMessage('copyright', text='(C) ' + ' '.join(
            rng.choice(['Words', 'and', 'music', 'by', 'the', 'band', 'all', 'rights', 'reserved', 'arranged'])
            for _ in range(rng.randrange(5, 40)))))
    for bar in range(0, bars, 8):
        _at(conductor, bar * bar_ticks, mido.MetaMessage('marker', text=rng.choice(['Intro', 'Verse', 'Chorus', 'Bridge'])))
        if rng.random() < 0.3:
            _at(conductor, bar * bar_ticks, mido.MetaMessage('set_tempo', tempo=rng.randrange(350000, 900000)))

    tracks = [('Conductor', conductor)]
    channels = [9] + [c for c in range(16) if c != 9]
    sounding_until = {}   # (channel, key) -> tick its last note ends

    def note(events, channel, key, start, length, velocity):
        if sounding_until.get((channel, key), -1) > start:
            return
        end = start + max(1, length)
        _at(events, start, mido.Message('note_on', channel=channel, note=key, velocity=velocity))
        _at(events, end, mido.Message('note_off' if rng.random() < 0.4 else 'note_on', channel=channel, note=key,
                                      velocity=0))
        sounding_until[(channel, key)] = end

    channel = None
    for p in range(parts):
        # Two hands of one piano, or a doubled line, often share a channel.
        if channel in (None, 9) or rng.random() >= 0.3:
            channel = channels[p % 16]
        events = []
        _at(events, 0, mido.Message('program_change', channel=channel, program=rng.randrange(128)))
        for control, value in ((7, rng.randrange(70, 120)), (10, rng.randrange(128)), (91, rng.randrange(60))):
            _at(events, 0, mido.Message('control_change', channel=channel, control=control, value=value))
        role = 'drums' if channel == 9 else rng.choice(['bass', 'chords', 'melody'])
        lyric_track = role == 'melody' and rng.random() < 0.3

        for bar in range(bars):
            base = bar * bar_ticks
            if role == 'drums':
                step = division // 2
                for i in range(bar_ticks // step):
                    note(events, channel, 42, base + i * step + jitter(), step // 2, rng.randrange(60, 100))
                    if i % 4 == 0:
                        note(events, channel, 36, base + i * step + jitter(), step // 2, 110)
                    if i % 4 == 2:
                        note(events, channel, 38, base + i * step + jitter(), step // 2, 105)
            elif role == 'bass':
                root = rng.randrange(36, 48)
                for i in range(quarter_per_bar):
                    note(events, channel, root + rng.choice([0, 0, 7, 12]), base + i * division + jitter(),
                         division - humanise - 1, rng.randrange(80, 110))
            elif role == 'chords':
                root = rng.randrange(55, 67)
                _at(events, base, mido.Message('control_change', channel=channel, control=64, value=127))
                for k in (0, 4, 7):
                    note(events, channel, root + k, base + jitter(), bar_ticks - 2 * humanise - 1, rng.randrange(50, 80))
                _at(events, base + bar_ticks - humanise, mido.Message('control_change', channel=channel, control=64,
                                                                      value=0))
            else:
                t = base
                while t < base + bar_ticks:
                    length = rng.choice([division // 2, division, division, division * 2])
                    key = rng.randrange(60, 84)
                    note(events, channel, key, t + jitter(), length - humanise - 1, rng.randrange(70, 120))
                    if lyric_track:
                        _at(events, t, mido.MetaMessage('lyrics', text=rng.choice(['la ', 'oh ', 'love ', 'you '])))
                    if rng.random() < 0.2:
                        for b in range(0, length, max(1, division // 8)):
                            _at(events, t + b, mido.Message('pitchwheel', channel=channel,
                                                            pitch=rng.randrange(-2000, 2000)))
                        _at(events, t + length - 1, mido.Message('pitchwheel', channel=channel, pitch=0))
                    t += length
        tracks.append(('%s %d' % (role.title(), p + 1), events))

    first = tracks[1][1]
    if rng.random() < 0.5:
        _at(first, 0, mido.Message('sysex', data=[0x7E, 0x7F, 0x09, 0x01]))
    if rng.random() < 0.3:
        _at(first, 0, mido.Message('sysex', data=[0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41]))
    if rng.random() < 0.15:
        _at(first, 0, mido.Message('sysex', data=[0x43, 0x00, 0x7A] + [rng.randrange(128) for _ in range(400)]))
    for d in range(dumps):
        _at(first, d, mido.Message('sysex', data=[0x43, 0x00, 0x4C, 0x01, 0x7A, d & 0x7F]
                                   + [rng.randrange(128) for _ in range(249)]))

    song = mido.MidiFile(type=1, ticks_per_beat=division)
    for name, events in tracks:
        song.tracks.append(_to_track(name, events))

    if song_format == 0:
        merged = mido.MidiFile(type=0, ticks_per_beat=division)
        merged.tracks.append(mido.merge_tracks(song.tracks))
        return merged
    return song


def song_set(seed, count):
    """(name, file bytes) pairs: mostly format 1 at the usual divisions, some format 0,
    most written without running status, a fifth with a bulk dump."""
    rng = random.Random(seed)
    for i in range(count):
        small = rng.random() < 0.12
        song = make_song(rng, division=rng.choice([48, 96, 96, 192]) if small else None,
                         bars=rng.randrange(8, 24) if small else rng.randrange(16, 150),
                         parts=rng.randrange(2, 4) if small else rng.randrange(3, 12),
                         song_format=0 if small or rng.random() < 0.1 else 1,
                         dumps=rng.randrange(10, 80) if rng.random() < 0.2 else 0)
        if rng.random() < 0.3:
            buffer = io.BytesIO()
            song.save(file=buffer)
            data = buffer.getvalue()
        else:
            data = without_running_status(song)
        yield 'song%03d.mid' % i, data


def _var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def without_running_status(song):
    """The file as bytes, every event with its own status byte, as many programs write them."""
    chunks = [b'MThd' + (6).to_bytes(4, 'big') + song.type.to_bytes(2, 'big')
              + len(song.tracks).to_bytes(2, 'big') + song.ticks_per_beat.to_bytes(2, 'big')]
    for track in song.tracks:
        body = bytearray()
        for msg in track:
            body += _var_len(msg.time)
            if msg.type == 'sysex':
                data = bytes(msg.data) + b'\xF7'
                body += b'\xF0' + _var_len(len(data)) + data
            else:
                body += bytes(msg.bytes())
        if not track or track[-1].type != 'end_of_track':
            body += b'\x00\xFF\x2F\x00'
        chunks.append(b'MTrk' + len(body).to_bytes(4, 'big') + bytes(body))
    return b''.join(chunks)
