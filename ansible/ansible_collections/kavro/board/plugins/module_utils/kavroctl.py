# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
"""Finding and running kavroctl on the managed board, for the modules.

The modules never talk to the board library themselves: they run the tool
the board already has and read what it prints, so that a board answers an
operator's play exactly as it answers a shell on it.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os

# The option every module takes: the tool, by name on the board's PATH or
# by path.
TOOL_OPTION = dict(type='path', default='kavroctl')

# The status a shell or the dynamic loader gives when a program cannot be
# loaded: here, a kavroctl linked against a board library that is not
# installed.
NOT_LOADED_STATUS = 127


class ToolRun(object):
    """One run of kavroctl: its arguments, status and both outputs."""

    def __init__(self, args, rc, out, err):
        self.args = args
        self.rc = rc
        self.out = out
        self.err = err

    def message(self):
        """The tool's own words: its output, else its error output."""
        text = self.out.strip() or self.err.strip()
        return text or 'no output, status %d' % self.rc

    def error_line(self):
        """The first line of the error output, where the tool says why."""
        lines = self.err.strip().splitlines()
        return lines[0] if lines else ''

    def not_loaded(self):
        """The program could not even start: a library it needs is missing."""
        return self.rc == NOT_LOADED_STATUS and not self.out.strip()

    def result(self):
        """What a task's result shows of the run."""
        return dict(cmd=self.args, rc=self.rc, stdout=self.out, stderr=self.err)


def find_tool(module):
    """The path of kavroctl, or the task fails saying why it has none."""
    name = module.params['kavroctl']
    if '/' not in name:
        path = module.get_bin_path(name)
        if path is None:
            module.fail_json(msg="kavroctl not found: no executable '%s' on the board's PATH (%s);"
                             " install it or give its path in the option kavroctl"
                             % (name, os.environ.get('PATH', '')))
        return path
    if not os.path.exists(name):
        module.fail_json(msg='kavroctl not found: %s does not exist' % name)
    if os.path.isdir(name) or not os.access(name, os.X_OK):
        module.fail_json(msg='kavroctl at %s is not executable' % name)
    return name


def run_tool(module, tool, *words):
    """Runs kavroctl with the words given; the run, whatever its status."""
    args = [tool] + list(words)
    # The C locale: the tool's words do not depend on it, but a loader's
    # message then reads the same on every board.
    rc, out, err = module.run_command(args, environ_update=dict(LC_ALL='C'))
    return ToolRun(args, rc, out, err)
