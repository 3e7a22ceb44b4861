#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""tunewright-cli prepare, convert --prepare and install --prepare, run as a user would.

Songs are written with mido (a MIDI library none of us wrote), prepared and
converted by the real executable, and the song image is read back with mido:
every note of the source must be in it at its exact time in the unit's 48
ticks per quarter note, rounded to the nearest, and no note may be left
sounding or cut by the merge. Then the exit statuses, the texts, the hint
and warning lines, and a whole install into the emulated unit.

Usage: prepare_cli.py TUNEWRIGHT_CLI WORK_DIR
"""
import io
import os
import random
import re
import subprocess
import sys
import unittest
import zlib
from collections import Counter
from fractions import Fraction

import mido

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_looking_songs  # noqa: E402

CLI, WORK = sys.argv[1:3]
del sys.argv[1:3]
os.makedirs(WORK, exist_ok=True)


def run(*args, stdin=None, timeout=120):
    return subprocess.run([CLI, *args], input=stdin, capture_output=True, timeout=timeout)


def lines(data):
    return data.decode().splitlines()


def path(name):
    return os.path.join(WORK, name)


def save(song, name):
    song.save(path(name))
    return path(name)


def device_tick(tick, division):
    """The exact time in 48ths of a quarter note, rounded to the nearest (halves up)."""
    exact = Fraction(tick * 48, division)
    return int(exact + Fraction(1, 2)) if exact >= 0 else None


def notes_of(song, division=None):
    """Counter of (tick, on/off, channel, key, velocity) over all tracks, ticks at 48 per quarter."""
    found = Counter()
    for track in song.tracks:
        now = 0
        for msg in track:
            now += msg.time
            if msg.type in ('note_on', 'note_off'):
                tick = device_tick(now, division) if division else now
                on = msg.type == 'note_on' and msg.velocity > 0
                found[(tick, on, msg.channel, msg.note, msg.velocity if on else 0)] += 1
    return found


def read_image(image, content_length):
    content = bytearray(image[:content_length])
    return mido.MidiFile(file=io.BytesIO(bytes(content)))


def stuck_or_cut(song):
    """Notes that start while the same key sounds, or end when it does not, or still sound at the end."""
    sounding = Counter()
    problems = []
    now = 0
    for msg in song.tracks[0]:
        now += msg.time
        if msg.type not in ('note_on', 'note_off'):
            continue
        key = (msg.channel, msg.note)
        if msg.type == 'note_on' and msg.velocity > 0:
            if sounding[key]:
                problems.append('%r starts again at %d while it sounds' % (key, now))
            sounding[key] += 1
        elif sounding[key]:
            sounding[key] -= 1
        else:
            problems.append('%r ends at %d but does not sound' % (key, now))
    problems += ['%r still sounds at the end' % (k,) for k, n in sounding.items() if n]
    return problems


def touching_notes_song(rng, division):
    """Format 1: one key and channel played by two tracks in turn, each note ending where the next starts."""
    song = mido.MidiFile(type=1, ticks_per_beat=division)
    tracks = [mido.MidiTrack() for _ in range(3)]
    song.tracks.extend(tracks)
    tracks[0].append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
    timed = [[], [], []]
    t = 0
    for i in range(60):
        length = rng.choice([division // 4, division // 3, division, 1, 2])
        owner = 1 + rng.randrange(2)
        timed[owner].append((t, mido.Message('note_on', channel=0, note=60, velocity=64 + i % 50)))
        timed[owner].append((t + length, mido.Message('note_off', channel=0, note=60, velocity=0)))
        t += length
    for owner in (1, 2):
        now = 0
        for tick, msg in sorted(timed[owner], key=lambda e: e[0]):
            tracks[owner].append(msg.copy(time=tick - now))
            now = tick
    return song


class Prepared:
    """prepare IN OUT, then convert OUT --song-image: the results, read back."""

    def __init__(self, source_path):
        base = os.path.splitext(source_path)[0]
        self.out_path = base + '.prepared.mid'
        self.prepare = run('prepare', source_path, self.out_path)
        if self.prepare.returncode != 0:
            return
        image_path = base + '.img'
        self.convert = run('convert', self.out_path, '--song-image', image_path)
        with open(image_path, 'rb') as f:
            self.image = f.read()
        self.content_length = int(re.search(rb'^Content: (\d+) of', self.convert.stdout, re.M).group(1))


class RoundTrip(unittest.TestCase):
    def check(self, song, name):
        source = save(song, name + '.mid')
        p = Prepared(source)
        self.assertEqual(p.prepare.returncode, 0, p.prepare.stderr.decode())
        self.assertEqual(p.convert.returncode, 0, p.convert.stderr.decode())
        self.assertEqual(lines(p.convert.stdout)[-1], 'Ready ')

        prepared = mido.MidiFile(p.out_path)
        self.assertEqual((prepared.type, prepared.ticks_per_beat, len(prepared.tracks)), (0, 48, 1))
        self.assertEqual(p.content_length, os.path.getsize(p.out_path))

        image = read_image(p.image, p.content_length)
        want = notes_of(song, song.ticks_per_beat)
        got = notes_of(image)
        self.assertEqual(sum(want.values()), sum(got.values()))
        missing, extra = want - got, got - want
        self.assertFalse(missing or extra, 'missing %s, extra %s' % (sorted(missing)[:5], sorted(extra)[:5]))
        self.assertEqual(stuck_or_cut(image), [])

        # The same song image through convert --prepare in one step.
        once = run('convert', '--prepare', source, '--song-image', '-')
        self.assertEqual(once.returncode, 0, once.stderr.decode())
        self.assertEqual(once.stdout, p.image)
        return p

    def test_every_note_of_real_looking_songs_at_its_device_tick(self):
        rng = random.Random(20261212)
        for division in (96, 120, 384, 480, 1024, 89):
            with self.subTest(division=division):
                song = real_looking_songs.make_song(rng, division=division, bars=12, parts=4)
                self.check(song, 'round-trip-%d' % division)

    def test_notes_that_touch_across_tracks_neither_stick_nor_cut(self):
        rng = random.Random(7)
        for division in (48, 96, 480, 89):
            with self.subTest(division=division):
                self.check(touching_notes_song(rng, division), 'touching-%d' % division)

    def test_the_check_sees_a_note_out_of_place(self):
        # The checks above must fail on a wrong image: one note a tick late.
        song = touching_notes_song(random.Random(3), 96)
        p = self.check(song, 'self-check')
        image = read_image(p.image, p.content_length)
        for msg in image.tracks[0]:
            if msg.type == 'note_on':
                msg.time += 1
                break
        self.assertNotEqual(notes_of(image), notes_of(song, 96))


class Commands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        rng = random.Random(15)
        cls.format1 = save(real_looking_songs.make_song(rng, division=480, bars=16, parts=4), 'format1.mid')
        # Over 24 KB as saved, well under the limit once prepared.
        big = real_looking_songs.make_song(rng, division=960, bars=28, parts=7, dumps=60)
        cls.big = path('big.mid')
        with open(cls.big, 'wb') as f:
            f.write(real_looking_songs.without_running_status(big))
        # Too long for the unit however it is written.
        cls.huge = save(real_looking_songs.make_song(rng, division=480, bars=160, parts=8), 'huge.mid')
        song = mido.MidiFile(type=2, ticks_per_beat=96)
        song.tracks.append(mido.MidiTrack([mido.Message('note_on', note=60, time=0)]))
        cls.format2 = save(song, 'format2.mid')

        cls.slow = save(mido.MidiFile(type=0, ticks_per_beat=120, tracks=[mido.MidiTrack([
            mido.Message('note_on', note=60, time=0), mido.Message('note_off', note=60, time=120)])]), 'div120.mid')
        cls.long_text = save(mido.MidiFile(type=0, ticks_per_beat=96, tracks=[mido.MidiTrack([
            mido.MetaMessage('text', text='x' * 186), mido.Message('note_on', note=60, time=0),
            mido.Message('note_off', note=60, time=96)])]), 'long-text.mid')

    def test_prepare_writes_a_song_the_window_takes(self):
        out = path('format1.out.mid')
        r = run('prepare', self.format1, out)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        text = lines(r.stdout)
        self.assertRegex(text[0], r'^Source: format1\.mid, format 1, 5 tracks, division 480$')
        self.assertRegex(text[1], r'^Events: \d+ in, \d+ out$')
        self.assertRegex(text[2], r'^Prepared: \d+ of 16383 bytes, format 0, division 48$')
        self.assertEqual(text[3], 'Written: ' + out)
        self.assertEqual(lines(run('convert', out).stdout)[-1], 'Ready ')

        # Standard output takes the file; the text moves to standard error.
        r2 = run('prepare', self.format1, '-')
        self.assertEqual(r2.returncode, 0)
        with open(out, 'rb') as f:
            self.assertEqual(r2.stdout, f.read())
        self.assertEqual(lines(r2.stderr)[-1], 'Written: (standard output)')

        # Standard input in.
        with open(self.format1, 'rb') as f:
            r3 = run('prepare', '-', '-', stdin=f.read())
        self.assertEqual(r3.stdout, r2.stdout)

    def test_prepare_refuses_with_the_reason_and_writes_nothing(self):
        out = path('refused.mid')
        with open(out, 'wb') as f:
            f.write(b'keep me')
        not_smf = path('not-smf.mid')
        with open(not_smf, 'wb') as f:
            f.write(b'RIFF\0\0\0\0WAVEfmt ')
        for source, says in ((self.format2, 'format-2 file'), (not_smf, 'not a Standard MIDI File'),
                             (self.huge, 'does not fit: the song is ')):
            with self.subTest(source=source):
                r = run('prepare', source, out)
                self.assertEqual(r.returncode, 1)
                self.assertIn(says, r.stderr.decode())
                with open(out, 'rb') as f:
                    self.assertEqual(f.read(), b'keep me')

        r = run('prepare', self.huge, out)
        self.assertRegex(r.stderr.decode(), r'over the 16383 the unit keeps; it fits up to bar \d+, beat \d+ \(\d+:\d\d\)')

    def test_cut_to_fit_ends_a_long_song_at_a_whole_bar_with_every_note_ended(self):
        out = path('huge.cut.mid')
        r = run('prepare', '--cut-to-fit', self.huge, out)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        m = re.search(r'bar (\d+), beat 1 \(\d+:\d\d\): the song ends here, before bar (\d+) of 160 \(--cut-to-fit\)',
                      r.stderr.decode())
        self.assertTrue(m, r.stderr.decode())
        self.assertEqual(m.group(1), m.group(2))
        self.assertLessEqual(os.path.getsize(out), 16383)
        self.assertEqual(stuck_or_cut(mido.MidiFile(out)), [])
        self.assertEqual(lines(run('convert', out).stdout)[-1], 'Ready ')

        # A first bar too long by itself: one sentence, nothing written.
        track = bytes([0, 0x90, 0, 0x40]) + b''.join(bytes([0, k % 128, 0x40]) for k in range(1, 5500))
        track += bytes([0x81, 0x40, 0x3C, 0, 0, 0xFF, 0x2F, 0])
        chord = path('chord.mid')
        with open(chord, 'wb') as f:
            f.write(b'MThd\0\0\0\x06\0\0\0\x01\0\x30MTrk' + len(track).to_bytes(4, 'big') + track)
        os.remove(out)
        r = run('prepare', '--cut-to-fit', chord, out)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(lines(r.stderr), ['tunewright-cli: %s: does not fit: the song is 16531 bytes, 148 over the 16383 '
                                           'the unit keeps; even its first bar, with its notes ended there, is over '
                                           'that, so --cut-to-fit has no whole bar to end it at' % chord])
        self.assertFalse(os.path.exists(out))

    def test_prepare_usage_errors(self):
        link = path('link-to-format1.mid')
        if not os.path.lexists(link):
            os.symlink(self.format1, link)
        for args in (('prepare',), ('prepare', self.format1), ('prepare', self.format1, link),
                     ('prepare', self.format1, path('x.mid'), '--shrink')):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn('tunewright-cli prepare: ', r.stderr.decode())
        r = run('prepare', '--help')
        self.assertEqual(r.returncode, 0)
        self.assertIn('format 1 (one track per part)', r.stdout.decode())

    def test_a_refused_file_that_prepare_would_take_gets_a_hint(self):
        for source, tail in ((self.format1, 'SMF Format1 : Not supported'), (self.big, 'Error..')):
            with self.subTest(source=source):
                self.assertGreater(os.path.getsize(self.big), 24576)
                before = run('convert', source)
                self.assertEqual(before.returncode, 1)
                self.assertEqual(lines(before.stdout)[-1], tail)
                hints = [l for l in lines(before.stderr) if 'hint' in l]
                self.assertEqual(len(hints), 1, before.stderr.decode())
                self.assertIn('add --prepare', hints[0])

                after = run('convert', '--prepare', source)
                self.assertEqual(after.returncode, 0, after.stderr.decode())
                self.assertEqual(lines(after.stdout)[-1], 'Ready ')

        # No hint where preparing would not help.
        for source in (self.huge, self.format2):
            r = run('convert', source)
            self.assertEqual(r.returncode, 1)
            self.assertNotIn('hint', r.stderr.decode())

    def test_an_accepted_file_read_otherwise_than_the_standard_gets_a_warning(self):
        for source, says in ((self.slow, 'division 120 is not a multiple of 48'),
                             (self.long_text, 'has length bytes 81 3A, 186 bytes by the SMF standard: the window reads '
                                              '81 alone, 129 bytes, so it takes the next event from byte 155 instead of 213')):
            with self.subTest(source=source):
                r = run('convert', source)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(lines(r.stdout)[-1], 'Ready ')
                warnings = [l for l in lines(r.stderr) if 'warning' in l]
                self.assertEqual(len(warnings), 1, r.stderr.decode())
                self.assertIn(says, warnings[0])
                self.assertIn('--prepare', warnings[0])


    def test_a_cut_file_is_refused_by_every_command_and_nothing_is_sent(self):
        demo = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'docs', 'demo-song.mid'),
                    'rb').read()
        with open(self.format1, 'rb') as f:
            format1 = f.read()
        track_starts = [m.start() for m in re.finditer(b'MTrk', format1)]
        four_counted = bytearray(format1[:track_starts[3]])
        four_counted[10:12] = (4).to_bytes(2, 'big')
        data = b'data' + len(demo).to_bytes(4, 'little') + demo
        rmi = b'RIFF' + (4 + len(data)).to_bytes(4, 'little') + b'RMID' + data
        cases = (
            ('inside-event.mid', demo[:1004], 'byte 1004, inside track 1 of 1'),
            ('four-counted.mid', bytes(four_counted), 'byte %d, after track 3 of the 4 its header counts' % track_starts[3]),
            ('header-only.mid', demo[:14] + b'MTrk\0\0\0\x04', 'byte 22, inside track 1 of 1'),
            ('next-header.mid', format1[:track_starts[2] + 6],
             'byte %d, in the chunk header where track 3 of 5 should begin' % (track_starts[2] + 6)),
            ('cut.rmi', rmi[:-700], 'byte %d, inside track 1 of 1' % (len(rmi) - 700)),
        )
        keep = path('cut-out.mid')
        for name, data, where in cases:
            with self.subTest(name=name):
                source = path(name)
                with open(source, 'wb') as f:
                    f.write(data)
                line = ('tunewright-cli: %s: cannot be prepared: the file ends at %s: it looks cut short '
                        '(a download or copy that did not finish)' % (source, where))
                with open(keep, 'wb') as f:
                    f.write(b'keep me')
                image = path(name + '.img')

                for args, text in ((('prepare', source, keep), []),
                                   (('convert', '--prepare', source, '--song-image', image), ['Not prepared']),
                                   (('install', source, '--demo', '--prepare', '--slot', '2'), ['Not prepared'])):
                    r = run(*args)
                    self.assertEqual(r.returncode, 1, args)
                    self.assertEqual(lines(r.stderr), [line], args)
                    self.assertEqual(lines(r.stdout), text, args)
                with open(keep, 'rb') as f:
                    self.assertEqual(f.read(), b'keep me')
                self.assertFalse(os.path.exists(image))

                # Refused as it is too, and never with a hint that preparing would help.
                r = run('convert', source)
                self.assertEqual(r.returncode, 1)
                self.assertNotIn('hint', r.stderr.decode())
                self.assertNotIn('--prepare', r.stderr.decode())

    def test_install_prepare_into_the_emulated_unit(self):
        image = run('convert', '--prepare', self.big, '--song-image', '-')
        self.assertEqual(image.returncode, 0)
        size = int(re.search(rb'^Content: (\d+) of', image.stderr, re.M).group(1))

        r = run('install', self.big, '--slot', '3', '--demo', '--prepare')
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(lines(r.stdout)[-1], 'Completed!')
        self.assertIn('emulator: song stored in SONG 03: %d bytes, CRC-32 0x%08X' % (size, zlib.crc32(image.stdout)),
                      r.stderr.decode())

        # Without the option: refused as the window refuses it, with the hint.
        r = run('install', self.big, '--slot', '3', '--demo')
        self.assertEqual(r.returncode, 1)
        self.assertEqual(lines(r.stdout)[-2:], ['Source File Size Over...', 'Error..'])
        self.assertIn('add --prepare', r.stderr.decode())

        r = run('install', self.format2, '--slot', '1', '--demo', '--prepare')
        self.assertEqual(r.returncode, 1)
        self.assertIn('format-2 file', r.stderr.decode())
        self.assertEqual(lines(r.stdout), ['Not prepared'])


def prepared_size(result):
    return int(re.search(r'^Prepared: (\d+) of 16383 bytes', result.stdout.decode(), re.M).group(1))


def costs_of(result, stream='stdout'):
    """prepare --costs: {('track', 3): bytes, ('channel', 10): bytes, ('text', 0): bytes, ('other', 0): bytes}."""
    found = {}
    for line in lines(getattr(result, stream)):
        m = re.match(r'^  (track|channel) (\d+) +(\d+) bytes +\d+\.\d % of 16383( +left out)?$', line) \
            or re.match(r'^  (text) events() +(\d+) bytes +\d+\.\d % of 16383( +left out)?$', line) \
            or re.match(r'^  (other)() +(\d+) bytes +\d+\.\d % of 16383 .*$', line)
        if m:
            found[(m.group(1), int(m.group(2) or 0))] = int(m.group(3))
    return found


class LeaveOut(unittest.TestCase):
    """--leave-out-track, --leave-out-channel and --costs, checked against the song mido reads back."""

    @classmethod
    def setUpClass(cls):
        rng = random.Random(44)
        cls.song = real_looking_songs.make_song(rng, division=384, bars=20, parts=5)
        cls.source = save(cls.song, 'leave-out.mid')

    def without(self, keep):
        """The source's notes at device ticks, of the messages keep(track index, message) holds."""
        song = mido.MidiFile(type=1, ticks_per_beat=self.song.ticks_per_beat)
        for t, track in enumerate(self.song.tracks):
            now, kept = 0, mido.MidiTrack()
            for msg in track:
                now += msg.time
                if keep(t, msg):
                    kept.append(msg.copy(time=now))
            song.tracks.append(kept)
        for track in song.tracks:
            last = 0
            for msg in track:
                msg.time, last = msg.time - last, msg.time
        return song

    def test_only_what_is_named_is_left_out_and_each_is_told(self):
        tempos = sum(1 for msg in self.song.tracks[0] if msg.type in ('set_tempo', 'time_signature'))

        def events(t):
            return sum(1 for msg in self.song.tracks[t] if msg.type != 'end_of_track')

        channel_events = Counter(msg.channel for track in self.song.tracks for msg in track if hasattr(msg, 'channel'))
        self.assertIn(9, channel_events)
        cases = (
            # The conductor track's tempo and time signatures stay: every other track keeps time by them.
            (['--leave-out-track', '1'], lambda t, msg: t != 0 or msg.type in ('set_tempo', 'time_signature'),
             ['track 1 left out: %d events, but not its %d tempo and time signature events, which time the whole '
              'song (--leave-out-track)' % (events(0) - tempos, tempos)]),
            (['--leave-out-track', '3', '--leave-out-track', '5'], lambda t, msg: t not in (2, 4),
             ['track 3 left out: %d events (--leave-out-track)' % events(2),
              'track 5 left out: %d events (--leave-out-track)' % events(4)]),
            (['--leave-out-channel', '10'], lambda t, msg: getattr(msg, 'channel', None) != 9,
             ['channel 10 left out: %d events (--leave-out-channel)' % channel_events[9]]),
        )
        for args, keep, told in cases:
            with self.subTest(args=args):
                out = path('left-out.mid')
                r = run('prepare', self.source, out, *args)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                prefix = 'tunewright-cli: %s: ' % self.source
                self.assertEqual([l[len(prefix):] for l in lines(r.stderr) if 'left out: ' in l], told)

                expected = self.without(keep)
                got = mido.MidiFile(out)
                self.assertEqual(notes_of(got), notes_of(expected, self.song.ticks_per_beat))
                self.assertEqual(stuck_or_cut(got), [])
                timing = [(m.type, getattr(m, 'tempo', None)) for m in got.tracks[0]
                          if m.type in ('set_tempo', 'time_signature')]
                self.assertEqual(timing, [(m.type, getattr(m, 'tempo', None)) for m in self.song.tracks[0]
                                          if m.type in ('set_tempo', 'time_signature')])
                self.assertEqual(lines(run('convert', out).stdout)[-1], 'Ready ')

    def test_costs_are_what_leaving_each_out_saves(self):
        def args_of(choice):
            args = ['--drop-text'] if ('text', 0) in choice else []
            for kind, n in sorted(choice - {('text', 0)}):
                args += ['--leave-out-' + kind, str(n)]
            return args

        for base in (set(), {('channel', 10), ('text', 0)}):
            with self.subTest(base=args_of(base)):
                r = run('prepare', self.source, path('costs.mid'), '--costs', *args_of(base))
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                size = prepared_size(r)
                costs = costs_of(r)
                self.assertEqual(sorted(k for k in costs if k[0] == 'track'),
                                 [('track', n) for n in range(1, len(self.song.tracks) + 1)])
                self.assertIn(('channel', 10), costs)
                self.assertIn(('other', 0), costs)
                for part, cost in costs.items():
                    if part[0] == 'other':
                        continue
                    other = run('prepare', self.source, path('costs-other.mid'), *args_of(base ^ {part}))
                    change = prepared_size(other) - size if part in base else size - prepared_size(other)
                    self.assertEqual(change, cost, part)

        # With the file on standard output, the costs go with the other text to standard error.
        r = run('prepare', self.source, '-', '--costs')
        self.assertEqual(r.returncode, 0)
        self.assertEqual(costs_of(r, 'stderr'), costs_of(run('prepare', self.source, path('costs.mid'), '--costs')))
        self.assertEqual(r.stdout[:4], b'MThd')

    def test_a_song_too_large_still_shows_its_costs(self):
        rng = random.Random(45)
        huge = save(real_looking_songs.make_song(rng, division=480, bars=120, parts=8), 'huge-costs.mid')
        r = run('prepare', huge, path('huge-costs.out.mid'), '--costs')
        self.assertEqual(r.returncode, 1)
        costs = costs_of(r)
        self.assertGreater(len(costs), 8)
        worst = max((c, k) for k, c in costs.items() if k[0] == 'track')
        r2 = run('prepare', huge, path('huge-costs.out.mid'), '--leave-out-track', str(worst[1][1]))
        self.assertEqual(prepared_size(r2), prepared_size(r) - worst[0])

    def test_what_cannot_be_left_out_is_refused(self):
        out = path('refused-leave-out.mid')
        for args, status, says in (
                (['--leave-out-track', '0'], 2, "--leave-out-track: must be a track number, 1 or more, not '0'"),
                (['--leave-out-channel', '17'], 2, "--leave-out-channel: must be a channel from 1 to 16, not '17'"),
                (['--leave-out-channel', 'ten'], 2, "must be a channel from 1 to 16, not 'ten'"),
                (['--leave-out-track', '7'], 1,
                 'tunewright-cli: %s: cannot be prepared: there is no track 7 to leave out: the file has %d tracks'
                 % (self.source, len(self.song.tracks)))):
            with self.subTest(args=args):
                with open(out, 'wb') as f:
                    f.write(b'keep me')
                r = run('prepare', self.source, out, *args)
                self.assertEqual(r.returncode, status, r.stderr.decode())
                self.assertIn(says, r.stderr.decode())
                with open(out, 'rb') as f:
                    self.assertEqual(f.read(), b'keep me')


class SkippedChunks(unittest.TestCase):
    """Chunks of other types than MTrk are skipped, and the line that says so is English for one or more."""

    def test_one_or_more_skipped_chunks(self):
        header = b'MThd\0\0\0\6\0\0\0\1\0\x60'
        track = b'MTrk\0\0\0\x0c\x00\x90\x3c\x64\x60\x80\x3c\x00\x00\xff\x2f\x00'
        other = b'XFIH\0\0\0\4abcd'
        for chunks, says in ((1, 'skipped 1 chunk that holds no track'),
                             (2, 'skipped 2 chunks that hold no track')):
            with self.subTest(chunks=chunks):
                source = path('skipped-%d.mid' % chunks)
                with open(source, 'wb') as f:
                    f.write(header + track + other * chunks)
                r = run('prepare', source, path('skipped-%d.out.mid' % chunks))
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertIn('tunewright-cli: %s: %s' % (source, says), lines(r.stderr))


if __name__ == '__main__':
    unittest.main(verbosity=2)
