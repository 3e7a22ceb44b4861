#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How many songs the unit takes before and after tunewright-cli prepare.

Makes a set of real-looking songs (tests/cli/real_looking_songs.py: format 1
and 0, the usual divisions, most without running status, some with bulk
dumps; none taken from a real song), then counts which `convert` accepts as
they are and which it accepts once `prepare` made them, with the reasons.

Usage: prepare_figures.py TUNEWRIGHT_CLI [COUNT] [WORK_DIR]
"""
import collections
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'cli'))
import real_looking_songs  # noqa: E402


def last_line(data):
    text = data.decode().splitlines()
    return text[-1] if text else ''


def main():
    cli = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 224
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix='tunewright-figures-')
    os.makedirs(work, exist_ok=True)

    before, after = collections.Counter(), collections.Counter()
    formats, sizes = collections.Counter(), []
    warned = dropped_fits = 0
    for name, data in real_looking_songs.song_set(20261212, count):
        source = os.path.join(work, name)
        with open(source, 'wb') as f:
            f.write(data)
        formats['format %d' % data[9]] += 1
        sizes.append(len(data))

        r = subprocess.run([cli, 'convert', source], capture_output=True, check=False)
        before['accepted' if r.returncode == 0 else last_line(r.stdout)] += 1
        if r.returncode == 0 and b'warning' in r.stderr:
            warned += 1

        prepared = source + '.prepared.mid'
        p = subprocess.run([cli, 'prepare', source, prepared], capture_output=True, check=False)
        if p.returncode != 0:
            reason = 'does not fit' if b'does not fit' in p.stderr else last_line(p.stderr)
            after['refused by prepare: ' + reason] += 1
            if reason == 'does not fit':
                d = subprocess.run([cli, 'prepare', '--drop-text', source, prepared], capture_output=True, check=False)
                dropped_fits += d.returncode == 0
            continue
        c = subprocess.run([cli, 'convert', prepared], capture_output=True, check=False)
        after['accepted' if c.returncode == 0 else 'prepared but refused: ' + last_line(c.stdout)] += 1

    sizes.sort()
    print('%d songs (%s), %d to %d bytes, median %d' % (count, ', '.join('%d %s' % (n, k) for k, n in sorted(formats.items())),
                                                       sizes[0], sizes[-1], sizes[len(sizes) // 2]))
    for title, counter in (('as they are', before), ('after prepare', after)):
        print('%s: %d of %d accepted' % (title, counter['accepted'], count))
        if counter is before:
            print('    (%d of them read by the window otherwise than the SMF standard: warned)' % warned)
        for reason, n in counter.most_common():
            if reason != 'accepted':
                print('    %3d  %s' % (n, reason))
    print('    (%d of those that do not fit do with --drop-text)' % dropped_fits)
    print('files in %s' % work)


if __name__ == '__main__':
    main()
