#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
# velk.velk.apply: one host's velk selection, applied by the host's velk-apply as one transaction.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: apply
short_description: Apply a velk script's selection to a host as one transaction
version_added: "1.0.0"
description:
  - Runs C(velk-apply) on the host with C(--format=json) for one selection of a velk script, so
    that every output file of the run is replaced atomically, only when its content changed, and
    all or nothing.
  - The action plugin of the same name sends the script, and every source and data file that a run
    of it reads by a relative name, to a temporary directory on the host and runs the module there.
    It asks C(velk-apply) on the controller which files those are, by a dry run that traces what
    velk opens; nothing on the controller is written and no command of the script runs there.
    Names that are absolute (also through I(prefix)) are the host's own files and are not sent.
  - In check mode the run is C(velk-apply)'s dry run, and C(changed) says whether a file would
    change. In diff mode each file that changes has a C(diff) entry, as M(ansible.builtin.template)
    returns it.
  - A run that fails, or that a I(validate) command refuses, fails the task with C(velk-apply)'s
    messages and the script line behind the failure; every file of that host keeps its old content.
options:
  script:
    description:
      - The velk script on the controller. A relative name is looked for in the play's C(files)
        directories, as M(ansible.builtin.copy) looks for its I(src).
      - Sources it includes and data files it reads by relative names are found from the script's
        own directory, as when velk runs there.
    type: path
    required: true
  selection:
    description: The switches and configurations of the run, each with any C(!) in front.
    type: list
    elements: str
    default: []
  prefix:
    description:
      - The path prefix velk puts in front of every declared file name (velk's C(-P)). A directory
        needs its trailing slash.
    type: str
  env:
    description:
      - Environment variables for the run, on the host and for the controller's dry run. velk's
        C(%NAME%) looks at the environment first, so they replace the script's macros.
    type: dict
    default: {}
  root:
    description:
      - Place every output file below this directory of the host (C(velk-apply --root)).
      - Without it, every output file must have an absolute name (give I(prefix)), since a relative
        one would land in the temporary directory the run is made in.
    type: path
  parents:
    description: Make the missing directories of an output file (C(velk-apply --parents)).
    type: bool
    default: false
  validate:
    description:
      - Checks of a new content before it replaces a file, each C(GLOB=COMMAND) as
        C(velk-apply --validate) takes it; C(%s) is the new file's name (without quotes of your
        own), C(%t) the target's. A refusal stops the run and keeps every file old.
    type: list
    elements: str
    default: []
  backup:
    description:
      - Keep the content a run replaces or deletes beside the file as C(NAME.~N~)
        (C(velk-apply --backup)).
    type: bool
    default: false
  mode:
    description: Permission bits of the output files, each C(GLOB=MODE) in octal (C(velk-apply --mode)).
    type: list
    elements: str
    default: []
  owner:
    description: Owner of the output files, each C(GLOB=USER[:GROUP]) (C(velk-apply --owner)).
    type: list
    elements: str
    default: []
  explain:
    description:
      - Return, for each file, the script line behind every line of it (C(velk-apply --explain)).
      - The script line behind a refused or failed run is in the failure's message either way.
    type: bool
    default: false
  state_dir:
    description:
      - The directory of C(velk-apply)'s journal on the host (C(velk-apply --state-dir)). Runs that
        could roll back one another's files must share it.
    type: path
  velk_apply:
    description: The C(velk-apply) program on the host, by name on its PATH or by path.
    type: str
    default: velk-apply
  controller_velk_apply:
    description:
      - The C(velk-apply) program on the controller, for the dry run that finds the files to send.
        Read by the action plugin only.
    type: str
    default: velk-apply
  chdir:
    description:
      - The directory the run is made in, where the action plugin has put the script and its
        sources. Set by the action plugin; I(script) is relative to it.
    type: path
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
requirements:
  - velk (its C(velk-apply) program, built with jsoncpp) on the host and on the controller
notes:
  - velk runs on the host, so I(env) and the host's own environment answer C(%NAME%) there; the
    controller's dry run only decides which files to send.
  - A file of the script that only a command of the script (C(#RUN)) would make is not sent.
author:
  - velk maintainers
'''

EXAMPLES = r'''
- name: Write the site's nginx files
  velk.velk.apply:
    script: site.ini
    prefix: /etc/nginx/
    selection: "{{ velk_selection }}"
    validate:
      - "/etc/nginx/nginx.conf=nginx -t -q -c %s"
    backup: true
  notify: Reload nginx

- name: Stage a host's tree, with the line map
  velk.velk.apply:
    script: host.ini
    selection: [prod, "!tls"]
    root: /srv/stage/web1
    parents: true
    explain: true
    env:
      NGINX_LOGDIR: /srv/log
'''

RETURN = r'''
changed:
  description: Whether a file changed, was created or was deleted (in check mode, would be).
  returned: always
  type: bool
dry_run:
  description: Whether the run was velk-apply's dry run (check mode).
  returned: success
  type: bool
summary:
  description: The counts of velk-apply's summary line.
  returned: always
  type: dict
  sample: {changed: 1, unchanged: 2, created: 0, deleted: 0, refused: 0, rolled_back: 0, not_written: 0}
files:
  description:
    - One entry per file of the run, in the run's order, with C(name) (as velk names it), C(path)
      (on the host), C(state) (C(changed), C(unchanged), C(created), C(deleted), C(refused),
      C(rolled_back), C(not_written) or C(not_counted)), C(backed_up), C(backup_file) where a backup
      was made, C(mode) and C(owner) where those options change them, and C(explain) with I(explain).
  returned: always
  type: list
  elements: dict
backup_file:
  description: The backup a run made, when it made exactly one (see C(files) for each file's).
  returned: when I(backup) made one backup
  type: str
  sample: /etc/nginx/nginx.conf.~1~
backup_files:
  description: Every backup the run made.
  returned: when I(backup) made any
  type: list
  elements: str
diff:
  description: Per file that changes, C(before), C(after), C(before_header) and C(after_header).
  returned: in diff mode, when a file changes
  type: list
  elements: dict
stdout:
  description: velk's own output (its version line, C(#SAY) lines, warnings and errors).
  returned: always
  type: str
status:
  description:
    - The exit status of velk-apply. It is 1 for a dry run that finds changes, which is no
      failure; so it is not called C(rc), which Ansible would take for one.
  returned: always
  type: int
cmd:
  description: The command run on the host.
  returned: always
  type: list
  elements: str
'''

import json
import os
import re

from ansible.module_utils.basic import AnsibleModule

# velk-apply's exit statuses that mean the run did what was asked: an applying run answers 0, a
# dry run answers as diff does (1: something would change).
APPLY_OK = (0,)
DRY_RUN_OK = (0, 1)


def build_command(module):
    p = module.params
    cmd = [p['velk_apply'], '--format=json', '--explain']
    if module.check_mode:
        cmd.append('--dry-run')
    elif module._diff:
        cmd.append('--diff')
    if p['backup']:
        cmd.append('--backup')
    for check in p['validate']:
        cmd.extend(['--validate', check])
    if p['root']:
        cmd.extend(['--root', p['root']])
    if p['parents']:
        cmd.append('--parents')
    for mode in p['mode']:
        cmd.extend(['--mode', mode])
    for owner in p['owner']:
        cmd.extend(['--owner', owner])
    if p['state_dir']:
        cmd.extend(['--state-dir', p['state_dir']])
    cmd.extend(['--', '-f' + p['script']])
    if p['prefix']:
        cmd.append('-P' + p['prefix'])
    cmd.extend(p['selection'])
    return cmd


def newest_backup(path):
    """The highest NAME.~N~ beside path, which is the one a run that backed it up just made."""
    folder, base = os.path.split(path)
    pattern = re.compile(re.escape(base) + r'\.~(\d+)~$')
    best = None
    for entry in os.listdir(folder or '.'):
        m = pattern.match(entry)
        if m and (best is None or int(m.group(1)) > best[0]):
            best = (int(m.group(1)), os.path.join(folder, entry))
    return best[1] if best else None


def failure_message(rc, report, stderr):
    """velk-apply's notes and velk's error, which names the script line; the line map's notes
    (target:line <- source(line)) are among velk-apply's."""
    lines = ['velk-apply exited with status %d' % rc]
    lines.extend(line for line in stderr.splitlines() if line.strip())
    output = report.get('output', '') if report else ''
    lines.extend(line for line in output.splitlines() if line.startswith(('Error at ', 'Warning at ')))
    return '\n'.join(lines)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            script=dict(type='path', required=True),
            selection=dict(type='list', elements='str', default=[]),
            prefix=dict(type='str'),
            env=dict(type='dict', default={}),
            root=dict(type='path'),
            parents=dict(type='bool', default=False),
            validate=dict(type='list', elements='str', default=[]),
            backup=dict(type='bool', default=False),
            mode=dict(type='list', elements='str', default=[]),
            owner=dict(type='list', elements='str', default=[]),
            explain=dict(type='bool', default=False),
            state_dir=dict(type='path'),
            velk_apply=dict(type='str', default='velk-apply'),
            controller_velk_apply=dict(type='str', default='velk-apply'),
            chdir=dict(type='path'),
        ),
        supports_check_mode=True,
    )
    p = module.params
    velk_apply = p['velk_apply']
    if os.sep not in velk_apply:
        velk_apply = module.get_bin_path(velk_apply, required=True)
    p['velk_apply'] = velk_apply

    cmd = build_command(module)
    env = dict((str(k), str(v)) for k, v in p['env'].items())
    rc, out, err = module.run_command(cmd, cwd=p['chdir'], environ_update=env)

    report = None
    try:
        report = json.loads(out) if out.strip() else None
    except ValueError:
        report = None

    result = dict(cmd=cmd, status=rc, stdout=out if report is None else report.get('output', ''),
                  stderr=err, changed=False)
    ok = rc in (DRY_RUN_OK if module.check_mode else APPLY_OK)
    if report is None:
        module.fail_json(msg=failure_message(rc, None, err + ('\n' + out if out.strip() else '')),
                         **result)

    result['dry_run'] = report.get('dry_run', module.check_mode)
    result['summary'] = report.get('summary', {})
    result['handlers'] = report.get('handlers', [])
    files = report.get('files', [])
    diffs = []
    backups = []
    for entry in files:
        diff = entry.pop('diff', None)
        if diff is not None and module._diff:
            diffs.append(diff)
        if not p['explain']:
            entry.pop('explain', None)
        if ok and entry.get('backed_up') and not module.check_mode:
            backup = newest_backup(entry['path'])
            if backup:
                entry['backup_file'] = backup
                backups.append(backup)
    result['files'] = files
    if diffs:
        result['diff'] = diffs
    if backups:
        result['backup_files'] = backups
        if len(backups) == 1:
            result['backup_file'] = backups[0]

    # changed comes from velk-apply's own report: true only when a file changed, was created or
    # was deleted, so that a handler runs only then. A failed run has rolled every file back,
    # unless the report says otherwise.
    result['changed'] = bool(report.get('changed'))
    if not ok:
        module.fail_json(msg=failure_message(rc, report, err), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
