# SPDX-License-Identifier: Apache-2.0
"""A callback of the tests: besides what the stdout callback prints, keeps
every task's result on every host and the recap's counts, as JSON in the
file named by KAVRO_RECORD_RESULTS, for the test to read."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
name: record_results
type: aggregate
short_description: keeps the play's results as JSON for the tests
description:
  - Writes the results of every task on every host, and each host's counts,
    to the file that KAVRO_RECORD_RESULTS names.
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'record_results'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.tasks = {}
        self.task = None

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.task = self.tasks.setdefault(task.get_name(), {})

    def record(self, result):
        self.task[result._host.get_name()] = result._result

    v2_runner_on_ok = v2_runner_on_skipped = v2_runner_on_unreachable = record

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self.record(result)

    def v2_playbook_on_stats(self, stats):
        hosts = sorted(stats.processed)
        document = dict(tasks=self.tasks, stats=dict((host, stats.summarize(host)) for host in hosts))
        with open(os.environ['KAVRO_RECORD_RESULTS'], 'w') as output:
            json.dump(document, output, default=str)
