#!/usr/bin/env python3
"""The Poser stand-in: watches the exchange folder and runs each "jyx.py" in one persistent
namespace, as the host loop does, until a script sets JYX to 0.

  poserhost.py --exchange DIR [--prop NAME=FILE.obj]... [--figure NAME=FILE.obj]... [--frames N]
               [--poll-ms N] [--time-limit-ms N] [--once] [--dump FILE] [--list-calls]
"""
import os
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


def main(argv):
    options = {'exchange': None, 'poll': 100, 'limit': 0, 'once': False, 'dump': None}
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
    start = time.monotonic()
    code = 0
    while True:
        try:
            with open(script) as f:
                text = f.read()
        except FileNotFoundError:
            text = None
        if text is not None:
            # Removed before it runs, so a request written as soon as a reply appears is never lost.
            os.remove(script)
            try:
                exec(compile(text, 'jyx.py', 'exec'), context)
            except Exception:
                sys.stderr.write('poserhost: error in jyx.py\n' + traceback.format_exc())
            if options['once'] or context.get('JYX') == 0:
                break
            continue
        if options['limit'] and (time.monotonic() - start) * 1000 > options['limit']:
            sys.stderr.write('poserhost: time limit reached\n')
            code = 3
            break
        time.sleep(options['poll'] / 1000.0)
    if options['dump']:
        write_replaced(options['dump'], poser.Scene().dump())
    return code


if __name__ == '__main__':
    sys.exit(main(sys.argv))
