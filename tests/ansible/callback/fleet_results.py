# SPDX-License-Identifier: MIT
# For the fleet tests: writes every task's result per host and the play's stats as one JSON file,
# named by $FLEET_RESULTS, at the end of the playbook (Debian's ansible-core has no json callback).
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = '''
name: fleet_results
type: aggregate
short_description: every task result and the stats of a playbook, as one JSON file
description:
  - Writes each task's result per host (key tasks) and each host's stats (key stats) to the file
    named by the environment variable FLEET_RESULTS.
requirements:
  - enabled in callbacks_enabled
'''

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_results'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.tasks = {}

    def _record(self, result):
        # The module's own return, without Ansible's private keys.
        kept = dict((k, v) for k, v in result._result.items() if not k.startswith('_ansible'))
        self.tasks.setdefault(result._task.get_name(), {})[result._host.get_name()] = kept

    v2_runner_on_ok = _record
    v2_runner_on_failed = lambda self, result, ignore_errors=False: self._record(result)
    v2_runner_on_unreachable = _record

    def v2_playbook_on_stats(self, stats):
        hosts = sorted(stats.processed.keys())
        summary = dict((h, stats.summarize(h)) for h in hosts)
        with open(os.environ['FLEET_RESULTS'], 'w', encoding='utf-8') as f:
            json.dump({'tasks': self.tasks, 'stats': summary}, f, indent=1, sort_keys=True)
