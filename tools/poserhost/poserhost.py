#!/usr/bin/env python3
"""The Poser stand-in: watches the exchange folder and runs each "jyx.py" in one persistent
namespace, as the host loop does, until a script sets JYX to 0.

  poserhost.py --exchange DIR [--prop NAME=FILE.obj]... [--figure NAME=FILE.obj]... [--frames N]
               [--poll-ms N] [--time-limit-ms N] [--once] [--dump FILE] [--play FILE] [--list-calls]

--play plays every frame once the loop has ended and writes each actor's positions.
"""
import os
import signal
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import poser  # noqa: E402  (the stub beside this file)


def write_replaced(path, text):
    temporary = path + '.part'
    with open(temporary, 'w') as f:
        f.write(text)
    os.replace(temporary, path)


class TimeLimitReached(BaseException):
    """Raised by the alarm at the time limit; not an Exception, so no script's handler keeps it."""


def _time_limit_reached(signum, frame):
    raise TimeLimitReached()


def take_script(path):
    """The command script's bytes, the script removed; None when there is none. A script that cannot
    be read is reported and removed all the same, so the program never waits on it."""
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except FileNotFoundError:
        return None
    except OSError as e:
        sys.stderr.write('poserhost: cannot read jyx.py: %s\n' % e)
        data = None
    # Removed before it runs, so a request written as soon as a reply appears is never lost.
    try:
        os.remove(path)
    except OSError as e:
        sys.stderr.write('poserhost: cannot remove jyx.py: %s\n' % e)
    return data


def run_script(data, context):
    """Compiles and runs the script's bytes (UTF-8 text, as Python reads a source file); anything it
    raises, a byte that is not UTF-8 included, is reported and the loop goes on."""
    if data is None:
        return
    try:
        code = compile(data, 'jyx.py', 'exec')
    except (SyntaxError, ValueError) as e:
        sys.stderr.write('poserhost: error in jyx.py\n' + ''.join(traceback.format_exception_only(e)))
        return
    try:
        exec(code, context)
    except Exception:
        sys.stderr.write('poserhost: error in jyx.py\n' + traceback.format_exc())


def main(argv):
    options = {'exchange': None, 'poll': 100, 'limit': 0, 'once': False, 'dump': None, 'play': None}
    i = 1
    while i < len(argv):
        a = argv[i]
        if a == '--list-calls':
            print('\n'.join(poser.offered_calls()))
            return 0
        if a == '--once':
            options['once'] = True
            i += 1
            continue
        if i + 1 >= len(argv):
            sys.stderr.write('poserhost: option %s needs a value\n' % a)
            return 2
        v = argv[i + 1]
        i += 2
        try:
            if a == '--exchange':
                options['exchange'] = v
            elif a in ('--prop', '--figure'):
                name, path = v.split('=', 1)
                (poser.Scene().add_prop if a == '--prop' else poser.Scene().add_figure)(name, path)
            elif a == '--frames':
                poser.Scene().frames = int(v)
            elif a == '--poll-ms':
                options['poll'] = int(v)
            elif a == '--time-limit-ms':
                options['limit'] = int(v)
            elif a == '--dump':
                options['dump'] = v
            elif a == '--play':
                options['play'] = v
            else:
                sys.stderr.write('poserhost: unknown option %s\n' % a)
                return 2
        except (ValueError, OSError) as e:
            sys.stderr.write('poserhost: bad %s %s: %s\n' % (a, v, e))
            return 2
    if not options['exchange']:
        sys.stderr.write('poserhost: --exchange DIR is required\n')
        return 2

    folder = os.path.abspath(options['exchange']) + os.sep
    context = {'__name__': '__jyx__', 'JYX_dir': folder, 'JYX_scene': poser.Scene(), 'JYX': 1}
    script = os.path.join(folder, 'jyx.py')
    code = 0
    if options['limit'] > 0:
        # The limit holds while a script runs too: a script that never returns is interrupted there.
        signal.signal(signal.SIGALRM, _time_limit_reached)
        signal.setitimer(signal.ITIMER_REAL, options['limit'] / 1000.0)
    try:
        while True:
            text = take_script(script)
            if text is not None:
                run_script(text, context)
                if options['once'] or context.get('JYX') == 0:
                    break
                continue
            time.sleep(options['poll'] / 1000.0)
    except TimeLimitReached:
        sys.stderr.write('poserhost: time limit reached\n')
        code = 3
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    if options['play']:
        write_replaced(options['play'], poser.Scene().playback())
    if options['dump']:
        write_replaced(options['dump'], poser.Scene().dump())
    return code


if __name__ == '__main__':
    sys.exit(main(sys.argv))
