# -*- coding: utf-8 -*-
# SPDX-License-Identifier: MIT
# velk.velk.apply on the controller: send the script and the files its run reads to the host, then
# run the module there.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import re
import shutil
import subprocess
import tempfile

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_native, to_text
from ansible.plugins.action import ActionBase

# velk's trace (-D) names what a run opens: a source as it is read, and a declared file with its
# name, whose tag a #READ then names.
OPENED_SOURCE = re.compile(r'^Opened source (.*)\(\d+\)$')
DECLARED_FILE = re.compile(r'^File (\S+) \((.*)\) is defined$')
READING_FILE = re.compile(r'^Reading file (\S+)$')


def traced_inputs(trace):
    """The sources and data files a traced velk run read, in order, each named once."""
    declared = {}
    seen = []
    for line in trace.splitlines():
        m = OPENED_SOURCE.match(line)
        if m:
            seen.append(m.group(1))
            continue
        m = DECLARED_FILE.match(line)
        if m:
            declared[m.group(1)] = m.group(2)
            continue
        m = READING_FILE.match(line)
        if m and m.group(1) in declared:
            seen.append(declared[m.group(1)])
    return list(dict.fromkeys(seen))


class ActionModule(ActionBase):

    TRANSFERS_FILES = True
    _VALID_ARGS = frozenset((
        'script', 'selection', 'prefix', 'env', 'root', 'parents', 'validate', 'backup', 'mode',
        'owner', 'explain', 'state_dir', 'velk_apply', 'controller_velk_apply',
    ))

    def _inputs(self, script, args):
        """Ask velk-apply on the controller, by a dry run with velk's trace, which files a run of
        the script reads. The dry run writes nothing and runs no command of the script; its files
        go below a directory of its own, removed at the end."""
        program = args.get('controller_velk_apply') or 'velk-apply'
        if os.sep not in program and shutil.which(program) is None:
            raise AnsibleActionFail('%s is not installed on the controller: it finds the files the '
                                    'script reads (set controller_velk_apply)' % program)
        folder, base = os.path.split(script)
        stage = tempfile.mkdtemp(prefix='velk-ansible-')
        try:
            cmd = [program, '--dry-run', '--format=json', '--parents', '--root', stage,
                   '--state-dir', os.path.join(stage, '.state'), '--', '-D', '-f' + base]
            if args.get('prefix'):
                cmd.append('-P' + args['prefix'])
            cmd.extend(str(name) for name in args.get('selection') or [])
            env = dict(os.environ)
            env.update((str(k), str(v)) for k, v in (args.get('env') or {}).items())
            env['TMPDIR'] = stage
            try:
                proc = subprocess.run(cmd, cwd=folder or '.', env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
            except OSError as e:
                raise AnsibleActionFail('cannot run %s on the controller: %s' % (program, to_native(e)))
        finally:
            shutil.rmtree(stage, ignore_errors=True)
        try:
            report = json.loads(to_text(proc.stdout))
        except ValueError:
            raise AnsibleActionFail('the dry run on the controller failed (status %d): %s'
                                    % (proc.returncode, to_native(proc.stderr).strip()))
        # A run that stops early still names what it read so far; the host's run then reports the
        # error itself, with the host's files (an absolute source may exist only there).
        inputs = traced_inputs(report.get('output', ''))
        names = [f.get('name', '') for f in report.get('files', [])]
        return folder, base, inputs, names

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        # The base class has refused options outside _VALID_ARGS.
        args = dict(self._task.args)
        if not args.get('script'):
            raise AnsibleActionFail('script is required')
        for key in ('selection', 'validate', 'mode', 'owner'):
            if isinstance(args.get(key), str):
                args[key] = [args[key]]

        try:
            script = self._find_needle('files', args['script'])
        except Exception as e:
            raise AnsibleActionFail(to_native(e))
        folder, base, inputs, names = self._inputs(script, args)

        if not args.get('root'):
            relative = [n for n in names if not n.startswith('/')]
            if relative:
                raise AnsibleActionFail(
                    "output file '%s' has a relative name, which would be written in the run's "
                    "temporary directory on the host: give prefix (an absolute directory) or root"
                    % relative[0])

        # Relative names are sent below the run's directory, where the host's run reads them as
        # velk read them beside the script; absolute ones are the host's own. A name that is no
        # file here is one the run makes itself (a generated source read back).
        sent = [base]
        for name in inputs:
            if os.path.isabs(name) or name == base:
                continue
            if not os.path.isfile(os.path.join(folder, name)):
                continue
            if os.path.normpath(name).split(os.sep)[0] == os.pardir:
                raise AnsibleActionFail(
                    "'%s' lies outside the script's directory, so it cannot be sent beside it: "
                    "keep it below the directory or name it by a path on the host" % name)
            sent.append(name)

        # The base class has made the task's temporary directory already (TRANSFERS_FILES).
        remote = self._connection._shell.tmpdir or self._make_tmp_path()
        run_dir = self._connection._shell.join_path(remote, 'velk')
        dirs = sorted(set(os.path.dirname(os.path.normpath(n)) for n in sent) - {''})
        mkdir = 'mkdir -p %s' % ' '.join(
            self._connection._shell.quote(self._connection._shell.join_path(run_dir, d))
            for d in [''] + dirs)
        # As the connection's user, who then sends the files; _fixup_perms2 opens them to become.
        made = self._low_level_execute_command(mkdir, sudoable=False)
        if made['rc'] != 0:
            raise AnsibleActionFail('cannot make %s on the host: %s' % (run_dir, made['stderr']))
        placed = []
        for name in sent:
            target = self._connection._shell.join_path(run_dir, os.path.normpath(name))
            self._transfer_file(os.path.join(folder, name), target)
            placed.append(target)
        self._fixup_perms2([remote, run_dir] + placed)

        module_args = dict((k, v) for k, v in args.items() if k != 'controller_velk_apply')
        module_args['script'] = base
        module_args['chdir'] = run_dir
        try:
            result.update(self._execute_module(module_name='velk.velk.apply',
                                               module_args=module_args, task_vars=task_vars))
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        result['sent'] = sent
        return result
