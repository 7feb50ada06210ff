#!/usr/bin/python3
"""The Poser stand-in: watches the exchange folder and runs each "jyx.py" in one persistent
namespace, as the host loop does, until a script sets JYX to 0.

  poserhost.py --exchange DIR [--prop NAME=FILE.obj]... [--figure NAME=FILE.obj]... [--frames N]
               [--poll-ms N] [--time-limit-ms N] [--once] [--run-waiting] [--hold FILE] [--slow-ms N]
               [--dump FILE] [--play FILE] [--list-calls] [--help]

--play plays every frame once the loop has ended and writes each actor's positions. A "jyx.py"
waiting as the loop starts is an earlier session's and is removed unrun; --run-waiting runs it (a
test that hands its script over before the start). --hold keeps each script taken under its name
while the file exists, as a script the host takes long over: a test closes the program while the host
is inside a script. --slow-ms keeps every script that long before it runs, as a slow host.
"""
import faulthandler
import os
import re
import signal
import stat
import sys
import tempfile
import time
import traceback

# No compiled bytecode beside the scripts: the stand-in runs from the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import poser  # noqa: E402  (the stub beside this file)


def read_only(path):
    """True for a regular file made read-only (no write right for anyone) or that this process cannot
    write: the user wants it kept, whoever the process runs as."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return False
    return stat.S_ISREG(info.st_mode) and (not info.st_mode & 0o222 or not os.access(path, os.W_OK))


def same_file(a, b):
    """Whether the paths name one file, links followed (a second name, a link, "./"); a path that
    holds nothing yet is no existing file, two such are one when they name the same place."""
    try:
        first = os.stat(a)
    except OSError:
        first = None
    try:
        second = os.stat(b)
    except OSError:
        second = None
    if first or second:
        return bool(first and second and os.path.samestat(first, second))
    return os.path.realpath(a) == os.path.realpath(b)


def output_fault(path, inputs):
    """Why the stand-in may not write the file at the end (as write_replaced does); None when it may."""
    if os.path.isdir(path):
        return 'is a folder, not a regular file'
    if os.path.lexists(path) and not os.path.islink(path) and not os.path.isfile(path):
        return 'is not a regular file'
    if read_only(path):
        return 'is read-only'
    for other in inputs:
        if same_file(path, other):
            return 'is "%s", which the tool reads (the same file)' % other
    folder = os.path.dirname(path) or '.'
    if not os.path.isdir(folder):
        return 'cannot be written: its folder "%s" does not exist' % folder
    if not os.stat(folder).st_mode & 0o222 or not os.access(folder, os.W_OK | os.X_OK):
        return 'cannot be written: its folder "%s" is read-only' % folder
    return None


def entry(path):
    """What the name holds, as the file system knows it (its device and inode); None for nothing."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    return (st.st_dev, st.st_ino)


def write_replaced(path, parts):
    """Replaces the file whole with the text parts, written one after the other under a new name of
    its own beside it, then renamed over it, so a link or a second name at the name is never written
    through; a file made read-only is kept. The fault, or None."""
    if read_only(path):
        return 'is read-only'
    first = entry(path)
    folder = os.path.dirname(path) or '.'
    try:
        descriptor, temporary = tempfile.mkstemp(prefix='.' + os.path.basename(path) + '.', dir=folder)
    except OSError as e:
        return 'cannot be written: %s' % e
    try:
        with os.fdopen(descriptor, 'w') as f:
            for part in parts:
                f.write(part)
        # A second look right before the rename: what the name holds now must be what it held at the
        # first, and still not read-only; the writing is window enough for someone to change it.
        if entry(path) != first or read_only(path):
            os.remove(temporary)
            return 'was changed while it was written'
        os.replace(temporary, path)
    except OSError as e:
        try:
            os.remove(temporary)
        except OSError:
            pass
        return 'cannot be written: %s' % e
    return None


class TimeLimitReached(BaseException):
    """Raised by the alarm at the time limit; not an Exception, so no script's handler keeps it."""


def seconds_since_start():
    """Seconds since this process started: the interpreter's own start, and any launcher that exec'd
    it, count against the time limit too. 0 where /proc does not tell."""
    try:
        with open('/proc/self/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        with open('/proc/uptime') as f:
            uptime = float(f.read().split()[0])
        return max(0.0, uptime - int(fields[19]) / os.sysconf('SC_CLK_TCK'))
    except (OSError, ValueError, IndexError):
        return 0.0


class TimeLimit:
    """The limit from the process start. At the limit the alarm interrupts the loop, or the script it
    runs; a script that catches the interruption gets it again at every tick, and one that still
    runs a grace after the first ends the process (its play and dump files are lost then). A script
    stuck in one call that never lets the interpreter take the alarm (a long C loop) is ended by the
    fault handler's watchdog thread, with its traceback and exit code 1; the watchdog waits long
    enough that a loaded machine's delays never bring it before the orderly end."""

    cTickS = 0.05
    cGraceS = 0.3
    cWatchdogS = 2.0

    def __init__(self):
        self.reached = False
        self.in_script = False
        self._first = None  # time.monotonic() of the first interruption

    def arm(self, limit_ms):
        remaining = limit_ms / 1000.0 - seconds_since_start()
        if remaining <= 0:
            self.reached = True  # spent before the loop could start: no script runs
            raise TimeLimitReached()
        signal.signal(signal.SIGALRM, self._tick)
        signal.setitimer(signal.ITIMER_REAL, remaining, self.cTickS)
        faulthandler.dump_traceback_later(remaining + self.cWatchdogS, exit=True)

    def disarm(self):
        signal.setitimer(signal.ITIMER_REAL, 0)
        faulthandler.cancel_dump_traceback_later()

    def _tick(self, signum, frame):
        if not self.reached:
            # The time first: a tick that comes inside this one finds it set.
            self._first = time.monotonic()
            self.reached = True
            raise TimeLimitReached()
        if not self.in_script:
            return  # the loop is ending already
        if time.monotonic() - self._first > self.cGraceS:
            sys.stderr.write('poserhost: time limit reached; the script does not stop\n')
            sys.stderr.flush()
            os._exit(3)
        raise TimeLimitReached()


def read_bytes(path):
    try:
        with open(path, 'rb') as f:
            return f.read()
    except OSError:
        return None


def holds_script(hold, number):
    """Whether the script taken as `number` is held: the hold file exists and names no other number."""
    text = read_bytes(hold)
    if text is None:
        return False
    try:
        return int(text.strip()) == number
    except ValueError:
        return True


def hold_script(path, data, number, hold, poll_ms, slow_ms=0):
    """Keeps the taken script under its name while the hold file holds it and, in slow mode, until
    its set time is up, as a script the host takes long over; the host removes the script it ran when
    done, so a script put in its place meanwhile is removed with it, unrun, and one taken away
    meanwhile was not the program's to take."""
    name = 'jyx.py #%d' % number
    sys.stderr.write('poserhost: %s held\n' % name)
    sys.stderr.flush()
    told = False
    started = time.monotonic()
    while True:
        held = (hold and holds_script(hold, number)) or (time.monotonic() - started) * 1000 < slow_ms
        now = read_bytes(path)
        if not told and now is None:
            sys.stderr.write('poserhost: %s disappeared while it was being run\n' % name)
            told = True
        elif not told and now != data:
            sys.stderr.write('poserhost: %s was replaced while it was being run\n' % name)
            told = True
        if not held:
            break
        time.sleep(max(1, poll_ms) / 1000.0)
    sys.stderr.write('poserhost: %s runs\n' % name)
    sys.stderr.flush()


def take_script(path, hold=None, number=0, poll_ms=100, slow_ms=0):
    """The command script's bytes, the script removed; None when there is none. A script that cannot
    be read is reported and removed all the same, so the program never waits on it. While the hold
    file exists, and in slow mode for its set time, the script is held under its name first."""
    try:
        # Without waiting: a FIFO someone put at the script's name would hold the host for ever.
        descriptor = os.open(path, os.O_RDONLY | getattr(os, 'O_NONBLOCK', 0))
        with os.fdopen(descriptor, 'rb') as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                raise OSError('it is not a regular file')
            data = f.read()
    except FileNotFoundError:
        return None
    except OSError as e:
        sys.stderr.write('poserhost: cannot read jyx.py: %s\n' % e)
        data = None
    if data is not None and ((hold and holds_script(hold, number)) or slow_ms > 0):
        hold_script(path, data, number, hold, poll_ms, slow_ms)
    # Removed before it runs, so a request written as soon as a reply appears is never lost.
    try:
        os.remove(path)
    except FileNotFoundError:
        pass  # taken away while it was held: told above
    except OSError as e:
        sys.stderr.write('poserhost: cannot remove jyx.py: %s\n' % e)
    return data


def run_script(data, context, limit):
    """Compiles and runs the script's bytes (UTF-8 text, as Python reads a source file); anything it
    raises, a byte that is not UTF-8 included, is reported and the loop goes on."""
    if data is None:
        return
    try:
        code = compile(data, 'jyx.py', 'exec')
    except (SyntaxError, ValueError) as e:
        sys.stderr.write('poserhost: error in jyx.py\n' + ''.join(traceback.format_exception_only(e)))
        return
    limit.in_script = True
    try:
        exec(code, context)
    except Exception:
        sys.stderr.write('poserhost: error in jyx.py\n' + traceback.format_exc())
    finally:
        limit.in_script = False


# Every option the command line takes, as --help lists it: (name, value, what it does).
OPTIONS = [
    ('--exchange', 'DIR', 'the exchange folder watched for "jyx.py" (required)'),
    ('--prop', 'NAME=FILE.obj', 'adds a prop of that name with the OBJ file\'s mesh (repeatable)'),
    ('--figure', 'NAME=FILE.obj',
     'adds a figure of that name whose body has the OBJ file\'s mesh (repeatable)'),
    ('--frames', 'N', 'the scene\'s number of frames, from 1 to 100000 (default 30)'),
    ('--poll-ms', 'N', 'milliseconds between two looks for a script, at least 1 (default 100)'),
    ('--time-limit-ms', 'N', 'ends the loop after N milliseconds, with status 3 (default 0: no limit)'),
    ('--once', '', 'ends after the first script has run'),
    ('--run-waiting', '', 'runs a "jyx.py" already waiting at the start (otherwise removed unrun)'),
    ('--hold', 'FILE',
     'while FILE exists, holds each script taken (only script #N when FILE holds the number N) under its '
     'name before it runs ("jyx.py #N held", '
     '"... runs" on standard error); a script put in its place meanwhile is removed unrun ("jyx.py #N '
     'was replaced while it was being run")'),
    ('--slow-ms', 'N',
     'holds every script taken N milliseconds under its name before it runs, as a slow host ("jyx.py #N '
     'held", "... runs"); a script put in its place or removed meanwhile is told ("... was replaced", '
     '"... disappeared while it was being run")'),
    ('--dump', 'FILE', 'writes the scene\'s state at the end to FILE'),
    ('--play', 'FILE',
     'plays every frame once the loop has ended and writes each actor\'s positions to FILE'),
    ('--list-calls', '', 'prints the host calls the stand-in offers and ends'),
    ('--help', '', 'prints this help and ends'),
]


MOST_FRAMES = 100000  # the scene's most frames
MOST_MS = 3600000  # the longest look between two scripts: an hour


def help_text():
    lines = ['usage: poserhost.py --exchange DIR [option]...',
             'The Poser stand-in: runs each "jyx.py" put in the exchange folder, in one namespace, until',
             'a script sets JYX to 0.', '', 'options:']
    for name, value, text in OPTIONS:
        lines.append('  %-30s %s' % ((name + ' ' + value).rstrip(), text))
    return '\n'.join(lines) + '\n'


def parse_options(argv):
    """The options, the scene's set-up left for later (reading the OBJ files counts against the time
    limit); a string is an error to report."""
    options = {'exchange': None, 'poll': 100, 'limit': 0, 'once': False, 'run_waiting': False, 'hold': None,
               'slow': 0, 'dump': None, 'play': None, 'list': False, 'help': False, 'scene': []}
    given = set()  # every option seen, but the repeatable ones
    names = [name for name, _, _ in OPTIONS]
    i = 1
    while i < len(argv):
        a = argv[i]
        if a not in names:
            return 'unknown option %s (--help lists them)' % a
        if a in given:
            return '%s is given twice: each option is given once, but --prop and --figure' % a
        if a not in ('--prop', '--figure', '--help', '--list-calls'):  # the last two end the stand-in at once
            given.add(a)
        flags = {'--list-calls': 'list', '--once': 'once', '--run-waiting': 'run_waiting', '--help': 'help'}
        if a in flags:
            options[flags[a]] = True
            i += 1
            continue
        # An option's value is never the next option: the value was left out.
        if i + 1 >= len(argv) or argv[i + 1].startswith('--'):
            return 'option %s needs a value%s' % (
                a, ', not the option "%s"' % argv[i + 1] if i + 1 < len(argv) else '')
        v = argv[i + 1]
        i += 2

        def whole(least, most):
            if not re.fullmatch(r'-?[0-9]+', v) or not least <= int(v) <= most:
                raise ValueError('a whole number from %d to %d wanted' % (least, most))
            return int(v)
        try:
            if a == '--exchange':
                options['exchange'] = v
            elif a in ('--prop', '--figure'):
                if '=' not in v:
                    raise ValueError('NAME=FILE.obj expected')
                options['scene'].append((a, v))
            elif a == '--frames':
                options['frames'] = whole(1, MOST_FRAMES)
            elif a == '--poll-ms':
                options['poll'] = whole(1, MOST_MS)
            elif a == '--time-limit-ms':
                options['limit'] = whole(0, 2 ** 31 - 1)
            elif a == '--hold':
                options['hold'] = v
            elif a == '--slow-ms':
                options['slow'] = whole(0, 2 ** 31 - 1)
            elif a == '--dump':
                options['dump'] = v
            elif a == '--play':
                options['play'] = v
            else:
                return 'unknown option %s (--help lists them)' % a
        except ValueError as e:
            return 'bad %s %s: %s' % (a, v, e)
    if options['list'] or options['help']:
        return options
    if not options['exchange']:
        return '--exchange DIR is required'
    # The files written at the end are judged now, not after the session: a read-only one, one whose
    # folder is missing, one of the files read, or both the same file.
    inputs = [v.split('=', 1)[1] for _, v in options['scene']] + ([options['hold']] if options['hold'] else [])
    for name, key in (('--dump', 'dump'), ('--play', 'play')):
        if options[key]:
            fault = output_fault(options[key], inputs)
            if fault:
                return '%s: "%s" %s' % (name, options[key], fault)
            inputs.append(options[key])
    return options


def set_up_scene(options):
    """Reads the props and figures into the scene; an error to report, or None."""
    scene = poser.Scene()
    if 'frames' in options:
        scene.frames = options['frames']
    for a, v in options['scene']:
        name, path = v.split('=', 1)
        try:
            if not poser.read_obj(path)['v']:
                raise ValueError('%s holds no vertex: it is no OBJ mesh' % path)
            (scene.add_prop if a == '--prop' else scene.add_figure)(name, path)
        except (ValueError, OSError) as e:
            return 'bad %s %s: %s' % (a, v, e)
    return None


def serve(options, limit):
    """Sets the scene up and runs the loop until a script ends it (0), or a bad prop or figure (2)."""
    error = set_up_scene(options)
    if error:
        sys.stderr.write('poserhost: %s\n' % error)
        return 2
    folder = os.path.abspath(options['exchange']) + os.sep
    # A host started before the program's first run finds no exchange folder yet: it makes it.
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as e:
        sys.stderr.write('poserhost: the exchange folder %s cannot be made: %s\n' % (folder, e))
        return 2
    context = {'__name__': '__jyx__', 'JYX_dir': folder, 'JYX_scene': poser.Scene(), 'JYX': 1}
    script = os.path.join(folder, 'jyx.py')
    # The host loop starts before the program: a script waiting now was left by an earlier session
    # (a close whose host had died, a hand-over it never took). Run, a stop script would end this
    # session at once and a hand-over would save and reopen a scene over this one.
    if not options['run_waiting']:
        try:
            os.remove(script)
        except FileNotFoundError:
            pass
        except OSError as e:
            sys.stderr.write('poserhost: cannot remove an earlier session\'s jyx.py: %s\n' % e)
    # A script that caught the interruption and returned does not keep the loop going.
    taken = 0
    while not limit.reached:
        if os.path.exists(script):
            taken += 1
        text = take_script(script, options['hold'], taken, options['poll'], options['slow'])
        if text is not None:
            run_script(text, context, limit)
            if not limit.reached and (options['once'] or context.get('JYX') == 0):
                return 0
            continue
        time.sleep(options['poll'] / 1000.0)
    raise TimeLimitReached()


def report(text):
    """Writes the report on standard output: 0, or 1 with the reason on standard error when it cannot
    be written (a full disk, a closed pipe), as the C++ tools do."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
        return 0
    except OSError as e:
        sys.stderr.write('poserhost: the report could not be written to standard output: %s\n' % (e.strerror or e))
    try:
        sys.stdout.close()  # else the runtime would write what is left again at exit, with a traceback
    except OSError:
        pass
    return 1


def main(argv):
    options = parse_options(argv)
    if isinstance(options, str):
        sys.stderr.write('poserhost: %s\n' % options)
        return 2
    if options['help']:
        return report(help_text())
    if options['list']:
        return report('\n'.join(poser.offered_calls()) + '\n')
    limit = TimeLimit()
    try:
        if options['limit'] > 0:
            limit.arm(options['limit'])
        code = serve(options, limit)
    except TimeLimitReached:
        code = 3
    finally:
        limit.disarm()
    if code == 3:
        sys.stderr.write('poserhost: time limit reached\n')
    if code == 2:
        return code
    # A file not written is said, and the run fails with status 1 however its loop ended (the time
    # limit included): its bytes are nowhere.
    for name, key, parts in (('--play', 'play', poser.Scene().playback), ('--dump', 'dump',
                                                                          lambda: [poser.Scene().dump()])):
        if options[key]:
            fault = write_replaced(options[key], parts())
            if fault:
                sys.stderr.write('poserhost: %s: "%s" %s\n' % (name, options[key], fault))
                code = 1
    return code


if __name__ == '__main__':
    sys.exit(main(sys.argv))
