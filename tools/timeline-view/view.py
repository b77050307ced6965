#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The timeline viewer (index.html beside this file) in Debian's headless Chromium, on the golden
run's timeline, served on 127.0.0.1 only.

  view.py screenshot MODE13 OUT.png FROM TO   the viewer from FROM to TO seconds, 1400 x 340
                                              (docs/images/timeline.png: 9.30 9.75)
  view.py check MODE13                        the viewer reads the whole file (its status line
                                              counts every event) and draws every kind of bar
Exit 77 (a skip) without Chromium.
"""
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'art'))
import pngio  # noqa: E402  (the asset tools' PNG reader)

CHROMIUM = os.environ.get('MODE13_CHROMIUM', 'chromium')
# The bars' colours in index.html, by lane.
BARS = {'scenes': (0xe6, 0xc8, 0x4f), 'video': (0x5a, 0xa9, 0xe6), 'rows': (0xb3, 0x9d, 0xdb),
        'dma': (0x7b, 0xc6, 0x7e), 'dac': (0x4f, 0xd1, 0xc5)}


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def chromium(*args):
    with tempfile.TemporaryDirectory(prefix='mode13-chromium-') as profile:
        flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--user-data-dir=' + profile, '--virtual-time-budget=15000']
        if os.geteuid() == 0:
            flags.append('--no-sandbox')  # Chromium's sandbox refuses to run as root
        done = subprocess.run([CHROMIUM] + flags + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=300, check=False)
    return done.stdout.decode('utf-8', 'replace')


def with_viewer(mode13, action):
    """The golden run's timeline and the viewer in a folder served over HTTP: action(url, events)."""
    with tempfile.TemporaryDirectory(prefix='mode13-timeline-view-') as folder:
        shutil.copy(os.path.join(HERE, 'index.html'), folder)
        subprocess.run([mode13, '--headless', '--key-at', '60', '--timeline', os.path.join(folder, 'run.json')],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(folder, 'run.json')) as f:
            events = json.load(f)
        httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Quiet, directory=folder))
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        try:
            return action('http://127.0.0.1:%d/index.html?src=run.json' % httpd.server_address[1], events)
        finally:
            httpd.shutdown()
            httpd.server_close()


def screenshot(url, out, start, end):
    chromium('--window-size=1400,340', '--screenshot=' + out, '%s&from=%s&to=%s' % (url, start, end))
    return os.path.exists(out)


def check(url, events):
    dom = chromium('--dump-dom', url)
    wanted = '%s events' % format(len(events), ',')
    if '(drawn)' not in dom or wanted not in dom:
        print('the viewer did not read the file: no "(drawn)" title or no "%s" in its page' % wanted)
        return 1
    with tempfile.TemporaryDirectory(prefix='mode13-timeline-shot-') as folder:
        shot = os.path.join(folder, 'shot.png')
        if not screenshot(url, shot, 9.30, 9.75):
            print('no screenshot')
            return 1
        _, _, rows = pngio.read_rgb(shot)
    seen = {pixel for row in rows for pixel in row}
    missing = [lane for lane, colour in BARS.items() if colour not in seen]
    if missing:
        print('no bar drawn for: ' + ', '.join(missing))
        return 1
    print('the viewer read %s and drew %s' % (wanted, ', '.join(BARS)))
    return 0


def main(argv):
    if shutil.which(CHROMIUM) is None:
        print('no Chromium (%s): skipped' % CHROMIUM)
        return 77
    if len(argv) == 6 and argv[1] == 'screenshot':
        out = os.path.abspath(argv[3])
        return 0 if with_viewer(argv[2], lambda url, _: screenshot(url, out, argv[4], argv[5])) else 1
    if len(argv) == 3 and argv[1] == 'check':
        return with_viewer(argv[2], check)
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
