#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the web page in Debian's headless Chromium, served on 127.0.0.1 only, and checks it.

  check_page.py golden PAGE_DIR GOLDEN_FILE   ?golden writes exactly the golden file's digest
  check_page.py screenshot PAGE_DIR           ?autostart shows the main scene: 4:3, not black
  check_page.py look PAGE_DIR LOOK webgl|2d [SHOT]
                                              ?look=LOOK&autostart, drawn by WebGL (Chromium's
                                              software GL) or, WebGL turned off, by the 2D
                                              fall-back, shows the main scene in the look at
                                              two display rows a line: 4:3, not black, every second
                                              row a quarter darker (crt: less, for its bloom); keeps
                                              the screenshot as SHOT
  check_page.py ends PAGE_DIR QUERY TITLE TEXT  the page at ?QUERY ends with this title and TEXT in
                                              its message line
  check_page.py problems PAGE_DIR         the page's wrong or unknown parameters, each said at
                                              once in the page (nothing started), the card list whole
  check_page.py favicon PAGE_DIR          every icon the page names is served, a PNG of its size
  check_page.py keys PAGE_DIR                 in real time: the space bar, pressed in the show, ends
                                              it; Enter on the end screen ends the program
  check_page.py held PAGE_DIR                 in real time: while another tab hides the page, and
                                              while F7 pauses it, the show stands still; then it
                                              goes on from there without racing through the time
                                              it missed
  check_page.py cpu PAGE_DIR SECONDS           the browser's CPU use while ?autostart plays in real
                                              time (a measurement, not a check)
  check_page.py speed PAGE_DIR NATIVE_BINARY  the golden run's time in the page against the
                                              native headless run's, as a ratio (exit 1 above 3)
"""
import functools
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools', 'art'))
import pngio  # noqa: E402  (the asset tools' PNG reader)

BACKGROUND = (17, 17, 17)  # the page's background: no DAC colour maps to it
CHROMIUM = os.environ.get('MODE13_CHROMIUM', 'chromium')
MAX_SPEED_RATIO = 3.0


class Server:
    """The page's folder over HTTP on a free port of 127.0.0.1, for as long as the block runs."""

    def __init__(self, directory):
        handler = functools.partial(Quiet, directory=directory)
        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.url = 'http://127.0.0.1:%d/index.html' % self.httpd.server_address[1]

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, '.wasm': 'application/wasm'}

    def log_message(self, *args):
        pass


def chromium(profile, *args):
    flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync',
             '--user-data-dir=' + profile]
    if os.geteuid() == 0:
        flags.append('--no-sandbox')  # Chromium's sandbox refuses to run as root
    return [CHROMIUM] + flags + list(args)


def run_chromium(*args, timeout=600):
    with tempfile.TemporaryDirectory(prefix='mode13-chromium-') as profile:
        done = subprocess.run(chromium(profile, *args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=timeout, check=False)
    return done.stdout.decode('utf-8', 'replace')


def element_text(dom, element_id):
    start = dom.find('id="%s"' % element_id)
    if start < 0:
        return None
    start = dom.index('>', start) + 1
    return dom[start:dom.index('</', start)]


def unescape(text):
    return text.replace('&lt;', '<').replace('&gt;', '>').replace('&quot;', '"').replace('&amp;', '&')


def first_difference(expected, actual):
    """Where the digest `actual` first departs from `expected`, as the golden test says it: the
    whole-run streams that differ, the first part and the first second that do."""
    def lines(text, kind):
        return [line.split() for line in text.splitlines() if line.split()[:1] == [kind]]

    def first(kind):
        e, a = lines(expected, kind), lines(actual, kind)
        for i in range(max(len(e), len(a))):
            if i >= len(e):
                return 'an extra %s %s' % (kind, ' '.join(a[i][1:3]))
            if i >= len(a):
                return 'no %s %s' % (kind, ' '.join(e[i][1:3]))
            if e[i] == a[i]:
                continue
            if e[i][1:3] != a[i][1:3]:
                return '%s %s is %s now' % (kind, ' '.join(e[i][1:3]), ' '.join(a[i][1:3]))
            streams = [e[i][k] for k in range(3, len(e[i]) - 2, 3) if e[i][k:k + 3] != a[i][k:k + 3]]
            return '%s %s: %s' % (kind, ' '.join(e[i][1:3]), ', '.join(streams))
        return None

    found = []
    whole = [s for s in ('frames', 'palettes', 'audio', 'dac', 'line') if lines(expected, s) != lines(actual, s)]
    if whole:
        found.append('whole run: %s differ' % ', '.join(whole))
    for kind, what in (('part', 'part'), ('at', 'second')):
        where = first(kind)
        if where:
            found.append('first %s that differs: %s' % (what, where))
    return '\n'.join(found) or 'the comment lines differ'


def check_golden(page_dir, golden_file):
    with Server(page_dir) as server:
        dom = run_chromium('--virtual-time-budget=600000', '--dump-dom', server.url + '?golden')
    with open(golden_file, encoding='utf-8') as f:
        golden = f.read()
    digest = element_text(dom, 'digest')
    message = element_text(dom, 'message')
    if '<title>mode13 done</title>' not in dom or digest is None or unescape(digest) != golden:
        print('the page\'s golden run does not match %s' % golden_file)
        print('page says: %s' % (unescape(message) if message else '(nothing)'))
        if digest is not None:
            print(first_difference(golden, unescape(digest)))
        print('page digest:\n%s' % (unescape(digest) if digest else '(none)'))
        print('golden file:\n%s' % golden)
        return 1
    print('the page plays the golden run byte for byte:\n%s' % golden)
    return 0


def find_picture(width, height, rows):
    """The picture in a screenshot, framed by the page's background: its box (left, right, top,
    bottom), its aspect ratio, the share of it that is not black and its pixels, every second one
    each way; None, said why, when the screenshot shows the background alone."""
    xs = [x for x in range(width) if any(rows[y][x] != BACKGROUND for y in range(0, height, 4))]
    ys = [y for y in range(height) if any(rows[y][x] != BACKGROUND for x in range(0, width, 4))]
    if not xs or not ys:
        print('the screenshot shows only the page\'s background')
        return None
    left, right, top, bottom = xs[0], xs[-1] + 1, ys[0], ys[-1] + 1
    aspect = (right - left) / (bottom - top)
    picture = [rows[y][x] for y in range(top, bottom, 2) for x in range(left, right, 2)]
    lit = sum(1 for p in picture if p != (0, 0, 0)) / len(picture)
    return left, right, top, bottom, aspect, lit, picture


def check_screenshot(page_dir):
    with tempfile.TemporaryDirectory(prefix='mode13-shot-') as folder:
        shot = os.path.join(folder, 'shot.png')
        with Server(page_dir) as server:
            # 15 s into the show: the main scene (it starts about 10.3 s in).
            run_chromium('--window-size=1066,600', '--virtual-time-budget=15000', '--screenshot=' + shot,
                         server.url + '?autostart')
        if not os.path.exists(shot):
            print('Chromium wrote no screenshot')
            return 1
        width, height, rows = pngio.read_rgb(shot)
    found = find_picture(width, height, rows)
    if found is None:
        return 1
    left, right, top, bottom, aspect, lit, picture = found
    colours = len(set(picture))
    print('picture %dx%d at (%d, %d): aspect %.3f, %.0f%% not black, %d colours'
          % (right - left, bottom - top, left, top, aspect, lit * 100, colours))
    if abs(aspect - 4 / 3) > 0.02 or lit < 0.5 or colours < 64:
        print('not the main scene at 4:3')
        return 1
    return 0


def check_look(page_dir, look, path, keep=None):
    gl = (['--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'] if path == 'webgl'
          else ['--disable-webgl', '--disable-3d-apis'])
    with tempfile.TemporaryDirectory(prefix='mode13-look-') as folder:
        shot = os.path.join(folder, 'shot.png')
        with Server(page_dir) as server:
            # 800 rows of picture: two a line of the 400; 15 s in, the main scene.
            run_chromium('--window-size=1066,800', '--virtual-time-budget=15000', '--screenshot=' + shot, *gl,
                         server.url + '?autostart&look=' + look)
            dom = run_chromium('--window-size=1066,800', '--virtual-time-budget=3000', '--dump-dom', *gl,
                               server.url + '?autostart&look=' + look)
        drawn_by = dom.split('id="look"', 1)[-1].split('>', 1)[0]
        if 'data-drawn-by="%s"' % path not in drawn_by:
            print('the look is not drawn by %s: %s' % (path, drawn_by))
            return 1
        if not os.path.exists(shot):
            print('Chromium wrote no screenshot')
            return 1
        if keep:
            with open(shot, 'rb') as f, open(keep, 'wb') as out:
                out.write(f.read())
        width, height, rows = pngio.read_rgb(shot)
    found = find_picture(width, height, rows)
    if found is None:
        return 1
    left, right, top, bottom, aspect, lit, _ = found
    sums = [0, 0]
    for y in range(top, bottom):
        sums[(y - top) % 2] += sum(sum(rows[y][x]) for x in range(left, right, 3))
    darker = sums[1] / sums[0] if sums[0] else 0
    print('%s: picture %dx%d at (%d, %d): aspect %.3f, %.0f%% not black, odd rows at %.3f of the even ones'
          % (look, right - left, bottom - top, left, top, aspect, lit * 100, darker))
    # scanlines: exactly a quarter darker; crt: less, its bloom lighting the gaps under bright pixels.
    wanted = abs(darker - 0.75) < 0.02 if look == 'scanlines' else 0.76 < darker < 0.95
    if abs(aspect - 4 / 3) > 0.02 or lit < 0.5 or not wanted:
        print('not the main scene at 4:3 in the look')
        return 1
    return 0


def check_ends(page_dir, query, title, text):
    with Server(page_dir) as server:
        dom = run_chromium('--virtual-time-budget=60000', '--dump-dom', server.url + '?' + query)
    message = unescape(element_text(dom, 'message') or '')
    if '<title>%s</title>' % title not in dom or text not in message:
        shown = dom[dom.find('<title>'):dom.find('</title>') + 8]
        print('?%s: wanted title %r and %r in the message; the page shows %s and %r' % (query, title, text, shown, message))
        return 1
    print('?%s ends: %s, %r' % (query, title, message))
    return 0


# Each row: the address's query, what the page must say, and the card its list must show.
PROBLEMS = [
    ('card=sb99', ["Unknown card 'sb99': choose sb16, pro, sb2, sb1 or none"], 'sb16'),
    ('autostart&card=gus', ["Unknown card 'gus': choose sb16, pro, sb2, sb1 or none"], 'sb16'),
    ('card=pro&speed=fast', ["Unknown parameter 'speed': this page takes card, memory, key-at, look or autostart"],
     'pro'),
    ('look=soft', ["Unknown look 'soft': choose sharp, scanlines or crt"], 'sb16'),
    # Given twice, the last counts, as on the command line.
    ('card=sb99&card=sb2&speed=fast', ["Unknown parameter 'speed': this page takes card, memory, key-at, look or autostart"],
     'sb2'),
    ('autostart&memory=lots&key-at=soon', ["Memory 'lots' is not a size the PC can have: choose 1 to 630 (KB)",
                                           "key-at 'soon' is not a time: give seconds, e.g. key-at=20 or key-at=12.5,30"],
     'sb16'),
]
CARDS = ['sb16', 'pro', 'sb2', 'sb1', 'none']


def check_problems(page_dir):
    failed = 0
    with Server(page_dir) as server:
        for query, said, card in PROBLEMS:
            dom = run_chromium('--virtual-time-budget=5000', '--dump-dom', server.url + '?' + query)
            start = dom.find('id="problems"')
            box = unescape(dom[start:dom.find('</ul>', start)]) if start >= 0 else ''
            wrong = []
            if 'hidden' in box[:box.find('>')]:
                wrong.append('the problems are hidden')
            wrong += ['not said: %r' % text for text in said if '<li>%s</li>' % text not in box]
            if '<title>mode13</title>' not in dom:
                wrong.append('the show started or ended')
            for value in CARDS:
                if ('<option value="%s"' % value) not in dom:
                    wrong.append('the card list lacks %s' % value)
            if ('<option value="%s" selected=""' % card) not in dom:
                wrong.append('the card list does not show %s' % card)
            print('?%s: %s' % (query, '; '.join(wrong) if wrong else 'said at once: ' + ' / '.join(said)))
            failed |= bool(wrong)
    return 1 if failed else 0


def check_favicon(page_dir):
    import re
    import struct
    import urllib.request
    with Server(page_dir) as server:
        page = urllib.request.urlopen(server.url).read().decode('utf-8')
        links = re.findall(r'<link rel="icon" type="image/png" sizes="(\d+)x(\d+)" href="([^"]+)">', page)
        if not links:
            print('the page names no icon')
            return 1
        failed = 0
        for width, height, href in links:
            try:
                data = urllib.request.urlopen(server.url.rsplit('/', 1)[0] + '/' + href).read()
            except OSError as e:
                print('%s: %s' % (href, e))
                failed = 1
                continue
            size = struct.unpack('>II', data[16:24]) if data[:8] == pngio.SIGNATURE else None
            print('%s: %s' % (href, 'a PNG %d x %d' % size if size else 'not a PNG'))
            failed |= size != (int(width), int(height))
    return failed


class Cdp:
    """Chromium's DevTools protocol over --remote-debugging-pipe (no port is opened)."""

    def __init__(self, profile):
        to_chromium_r, self.to_chromium = os.pipe()
        self.from_chromium, from_chromium_w = os.pipe()
        os.set_inheritable(to_chromium_r, True)
        os.set_inheritable(from_chromium_w, True)

        def fds():
            os.dup2(to_chromium_r, 3)
            os.dup2(from_chromium_w, 4)
        self.process = subprocess.Popen(chromium(profile, '--remote-debugging-pipe', 'about:blank'),
                                        preexec_fn=fds, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        close_fds=False)
        os.close(to_chromium_r)
        os.close(from_chromium_w)
        self.buffer, self.next_id = b'', 0

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params}
        if session:
            message['sessionId'] = session
        os.write(self.to_chromium, json.dumps(message).encode() + b'\0')
        while True:
            while b'\0' not in self.buffer:
                chunk = os.read(self.from_chromium, 65536)
                if not chunk:
                    raise RuntimeError('Chromium closed the pipe')
                self.buffer += chunk
            line, self.buffer = self.buffer.split(b'\0', 1)
            reply = json.loads(line)
            if reply.get('id') == self.next_id:
                if 'error' in reply:
                    raise RuntimeError(reply['error'])
                return reply['result']

    def close(self):
        try:
            self.call('Browser.close')
        except (RuntimeError, OSError):
            pass
        self.process.wait(timeout=30)


def page_golden_ms(url):
    """The golden run's time as the page measures it (performance.now(), no virtual time)."""
    with tempfile.TemporaryDirectory(prefix='mode13-chromium-') as profile:
        cdp = Cdp(profile)
        try:
            target = cdp.call('Target.createTarget', url=url)['targetId']
            session = cdp.call('Target.attachToTarget', targetId=target, flatten=True)['sessionId']
            deadline = time.monotonic() + 600
            while time.monotonic() < deadline:
                value = cdp.call('Runtime.evaluate', session, returnByValue=True,
                                 expression="document.title === 'mode13 done' && "
                                            "document.getElementById('digest').dataset.runMs")['result'].get('value')
                if value:
                    return float(value)
                time.sleep(0.1)
            raise RuntimeError('the page did not finish its golden run')
        finally:
            cdp.close()


def evaluate(cdp, session, expression):
    return cdp.call('Runtime.evaluate', session, returnByValue=True, expression=expression)['result'].get('value')


def wait_for(cdp, session, expression, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if evaluate(cdp, session, expression):
            return True
        time.sleep(0.1)
    return False


def press(cdp, session, code, key, key_code):
    for kind in ('keyDown', 'keyUp'):
        cdp.call('Input.dispatchKeyEvent', session, type=kind, code=code, key=key, windowsVirtualKeyCode=key_code,
                 text=key if kind == 'keyDown' and len(key) == 1 else '')


def check_keys(page_dir):
    screen = "document.getElementById('screen').width"
    with Server(page_dir) as server, tempfile.TemporaryDirectory(prefix='mode13-chromium-') as profile:
        cdp = Cdp(profile)
        try:
            target = cdp.call('Target.createTarget', url=server.url + '?autostart&card=pro')['targetId']
            session = cdp.call('Target.attachToTarget', targetId=target, flatten=True)['sessionId']
            # F9 lowers the Pro's own speaker level (12.5 dB) by 2 dB.
            volume = "document.getElementById('message').textContent === 'volume 10.5 dB'"
            steps = [('the show in mode 13h', screen + ' === 320', None),
                     ('the Pro\'s speaker level less 2 dB after F9', volume, ('F9', 'F9', 120)),
                     ('the end screen after the space bar', screen + ' === 720', ('Space', ' ', 32)),
                     ('the program\'s end after Enter', "document.title === 'mode13 done'", ('Enter', 'Enter', 13))]
            for what, reached, key in steps:
                if key:
                    press(cdp, session, *key)
                if not wait_for(cdp, session, reached, 120):
                    print('the page never reached %s' % what)
                    return 1
                print('reached %s' % what)
        finally:
            cdp.close()
    return 0


SHOW_MS = "Number(document.getElementById('screen').dataset.showMs || 0)"


def held_and_resumed(cdp, session, what, hold, release, hold_s=3.0, slack_ms=1000):
    """Holds the show for hold_s and lets it go on; a fault, or None. Over the hold and the
    2 s after it, the show goes on by the time it was let run, within slack_ms (a catch-up, or a
    show running on while held, adds the held time)."""
    held_from = evaluate(cdp, session, SHOW_MS)
    hold()
    time.sleep(hold_s)
    held_to = evaluate(cdp, session, SHOW_MS)
    release()
    released_at = time.monotonic()
    time.sleep(2)
    ran_ms = evaluate(cdp, session, SHOW_MS) - held_to
    wall_ms = (time.monotonic() - released_at) * 1000
    print('%s for %g s: the show went from %d to %d ms; then %d ms of show in %d ms'
          % (what, hold_s, held_from, held_to, ran_ms, wall_ms))
    if held_to - held_from > 1000:
        return 'the show did not stand still: ' + what
    if held_to - held_from + ran_ms > wall_ms + slack_ms:
        return 'the show raced to catch up with the time it stood still: ' + what
    return None


def check_held(page_dir):
    with Server(page_dir) as server, tempfile.TemporaryDirectory(prefix='mode13-chromium-') as profile:
        cdp = Cdp(profile)
        try:
            target = cdp.call('Target.createTarget', url=server.url + '?autostart&card=none')['targetId']
            session = cdp.call('Target.attachToTarget', targetId=target, flatten=True)['sessionId']
            if not wait_for(cdp, session, SHOW_MS + ' > 2000', 120):
                print('the show never started')
                return 1
            other = []
            faults = [
                held_and_resumed(cdp, session, 'behind another tab',
                                 lambda: other.append(cdp.call('Target.createTarget', url='about:blank',
                                                               newWindow=False)['targetId']),
                                 lambda: cdp.call('Target.activateTarget', targetId=target)),
                # Shorter than the lag the page writes off as a stall: caught up before.
                held_and_resumed(cdp, session, 'behind another tab, briefly',
                                 lambda: other.append(cdp.call('Target.createTarget', url='about:blank',
                                                               newWindow=False)['targetId']),
                                 lambda: cdp.call('Target.activateTarget', targetId=target),
                                 hold_s=0.2, slack_ms=100),
                held_and_resumed(cdp, session, 'paused with F7',
                                 lambda: press(cdp, session, 'F7', 'F7', 118),
                                 lambda: press(cdp, session, 'F7', 'F7', 118)),
            ]
        finally:
            cdp.close()
    faults = [f for f in faults if f]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def process_tree_cpu_seconds(root_pid):
    """User and system CPU time of a process and all its descendants, in seconds."""
    parents, times = {}, {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        parents[int(entry)] = int(fields[1])
        times[int(entry)] = int(fields[11]) + int(fields[12])
    def descends(pid):
        while pid > 1:
            if pid == root_pid:
                return True
            pid = parents.get(pid, 0)
        return False
    return sum(t for pid, t in times.items() if descends(pid)) / os.sysconf('SC_CLK_TCK')


def measure_cpu(page_dir, seconds):
    with Server(page_dir) as server, tempfile.TemporaryDirectory(prefix='mode13-chromium-') as profile:
        cdp = Cdp(profile)
        try:
            cdp.call('Target.createTarget', url=server.url + '?autostart')
            time.sleep(12)  # into the main scene
            start_cpu, start = process_tree_cpu_seconds(cdp.process.pid), time.monotonic()
            time.sleep(float(seconds))
            used = process_tree_cpu_seconds(cdp.process.pid) - start_cpu
            wall = time.monotonic() - start
        finally:
            cdp.close()
    print('the page playing in real time (headless Chromium, no graphics processor): %.0f %% of one core '
          'over %.0f s' % (100 * used / wall, wall))
    return 0


def check_speed(page_dir, native_binary):
    # The same work on both sides: the golden run with its digest.
    with tempfile.TemporaryDirectory(prefix='mode13-speed-') as folder, open(os.devnull, 'rb') as stdin:
        start = time.monotonic()
        subprocess.run([native_binary, '--headless', '--key-at', '60', '--digest', os.path.join(folder, 'digest.txt')],
                       stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        native_ms = (time.monotonic() - start) * 1000
    with Server(page_dir) as server:
        page_ms = page_golden_ms(server.url + '?golden')
    ratio = page_ms / native_ms
    print('golden run with its digest: native headless %.0f ms (the whole process), in the page %.0f ms: '
          '%.2f x (at most %.1f)'
          % (native_ms, page_ms, ratio, MAX_SPEED_RATIO))
    return 0 if ratio <= MAX_SPEED_RATIO else 1


def main(argv):
    if len(argv) == 4 and argv[1] == 'golden':
        return check_golden(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == 'screenshot':
        return check_screenshot(argv[2])
    if len(argv) in (5, 6) and argv[1] == 'look' and argv[4] in ('webgl', '2d'):
        return check_look(*argv[2:])
    if len(argv) == 6 and argv[1] == 'ends':
        return check_ends(*argv[2:])
    if len(argv) == 3 and argv[1] == 'favicon':
        return check_favicon(argv[2])
    if len(argv) == 3 and argv[1] == 'problems':
        return check_problems(argv[2])
    if len(argv) == 3 and argv[1] == 'keys':
        return check_keys(argv[2])
    if len(argv) == 3 and argv[1] == 'held':
        return check_held(argv[2])
    if len(argv) == 4 and argv[1] == 'cpu':
        return measure_cpu(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == 'speed':
        return check_speed(argv[2], argv[3])
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
