#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Reads what callback/fleet_results.py wrote of a playbook's run, for the fleet tests:
#   results.py OUTPUT stats                 one line per host: host ok changed failed unreachable
#   results.py OUTPUT result HOST TASK KEY  the value of KEY in HOST's result of TASK, as JSON
#   results.py OUTPUT diffs HOST TASK DIR   check each diff entry's "after" against DIR/header;
#                                           prints one line per entry: header ok|differs
import json
import os
import sys


def load(path):
    try:
        with open(path, encoding='utf-8') as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        print('no results: %s' % e, file=sys.stderr)
        sys.exit(2)


def task_result(doc, host, task):
    return doc['tasks'].get(task, {}).get(host)


def main(argv):
    doc = load(argv[1])
    what = argv[2]
    if what == 'stats':
        for host in sorted(doc['stats']):
            s = doc['stats'][host]
            print(host, s['ok'], s['changed'], s['failures'], s['unreachable'])
        return 0
    result = task_result(doc, argv[3], argv[4])
    if result is None:
        print('null')
        return 0
    if what == 'result':
        print(json.dumps(result.get(argv[5])))
        return 0
    if what == 'diffs':
        for entry in result.get('diff', []):
            name = entry['after_header']
            with open(os.path.join(argv[5], name), encoding='utf-8') as f:
                want = f.read()
            print(name, 'ok' if entry['after'] == want else 'differs')
        return 0
    print('unknown query ' + what, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
