#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kavro_gpio
short_description: Set one GPIO pin of a board, writing only what differs
description:
  - Reads the direction and level of one pin with C(kavroctl --gpio getdir) and
    C(kavroctl --gpio getval), then writes with C(kavroctl --gpio setdir) and
    C(kavroctl --gpio setval) only what differs from what was asked. No other
    pin is read or written; the bank commands are never used.
  - A pin that becomes an output takes its direction first and then its level,
    since a level cannot be set on an input. Between the two writes the pin
    drives its old latch level for a moment; where that matters, set the
    level while the pin is still unconnected, or wire it so that either level
    is safe.
  - After a direction change the level is read again, since an output drives
    its latch level, which its level as an input did not show; the level is
    written only if it still differs.
  - The task is C(changed) exactly when something was written. In check mode
    nothing is written, and the result says what would be.
  - A write that the board refuses fails the task with the tool's message and
    status. A level for a pin that is and stays an input, or a pin that is not
    one of the board's, is refused before anything is written.
version_added: 1.0.0
author:
  - The kavroctl developers
extends_documentation_fragment:
  - kavro.board.kavroctl
options:
  pin:
    description:
      - The pin, 0 to 7. Any other number is passed to kavroctl's read, whose
        refusal the task reports; nothing is written.
    type: int
    required: true
  direction:
    description:
      - What the pin should be. Left out, the pin keeps its direction.
    type: str
    choices: [input, output]
  level:
    description:
      - The level the pin should drive, 0 (low) or 1 (high). Only for a pin
        that is an output, or becomes one through I(direction).
      - Left out, the level is not written.
    type: int
    choices: [0, 1]
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
notes:
  - In check mode, a pin that would become an output is predicted to keep the
    level it reads as an input; a board whose output latch holds another
    level shows that level after the real run, and the level is then written
    only if it differs from what was asked.
seealso:
  - module: kavro.board.kavro_facts
'''

EXAMPLES = r'''
- name: Pin 4 drives the kiosk's relay high
  kavro.board.kavro_gpio:
    pin: 4
    direction: output
    level: 1

- name: Pin 2 reads a door contact
  kavro.board.kavro_gpio:
    pin: 2
    direction: input

- name: Several pins, from a list in the inventory
  kavro.board.kavro_gpio:
    pin: "{{ item.pin }}"
    direction: "{{ item.direction | default(omit) }}"
    level: "{{ item.level | default(omit) }}"
  loop: "{{ kavro_pins }}"
'''

RETURN = r'''
pin:
  description: The pin.
  returned: always
  type: int
  sample: 4
before:
  description: The pin as read before any write.
  returned: when the pin was read
  type: dict
  contains:
    direction:
      description: C(input) or C(output).
      type: str
    level:
      description: 0 or 1.
      type: int
  sample: {direction: input, level: 0}
after:
  description:
    - The pin after the writes; in check mode, what it would be.
  returned: when the pin was read
  type: dict
  sample: {direction: output, level: 1}
writes:
  description:
    - What was written, in order (in check mode, what would be), C(direction)
      and C(level); empty when the pin was already as asked.
  returned: when the pin was read
  type: list
  elements: str
  sample: [direction, level]
msg:
  description: What was done, or would be, or why the task failed.
  returned: always
  type: str
  sample: "pin 4: direction input -> output, level 0 -> 1"
diff:
  description: The pin before and after, in diff mode.
  returned: in diff mode, when the pin was read
  type: dict
  sample: {before: {direction: input, level: 0}, after: {direction: output, level: 1}}
rc:
  description: kavroctl's status, when a run of it failed the task.
  returned: failure
  type: int
  sample: 1
'''

import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kavro.board.plugins.module_utils.kavroctl import (
    TOOL_OPTION, find_tool, run_tool)

PINS = range(0, 8)

# What the tool reads and writes for each property of a pin: its read and
# write subcommands, the word of the write's value and of the read's line.
PROPERTIES = dict(
    direction=dict(read='getdir', write='setdir', word='dir', line='direction'),
    level=dict(read='getval', write='setval', word='val', line='value'),
)

# The tool's direction words: 1 is an input, 0 an output.
DIRECTION_OF_WORD = {1: 'input', 0: 'output'}
WORD_OF_DIRECTION = dict((name, word) for word, name in DIRECTION_OF_WORD.items())
LEVELS = (0, 1)


def fail(module, msg, run=None, **fields):
    """Fails the task; with a run, its status and outputs are in the result."""
    if run is not None:
        fields.update(run.result())
    module.fail_json(msg=msg, **fields)


def read_property(module, tool, pin, name, **failure):
    """The pin's direction name or level as the tool reads it; a failed
    read fails the task, with the fields given added to its result."""
    words = PROPERTIES[name]
    run = run_tool(module, tool, '--gpio', words['read'], str(pin))
    match = re.match(r'gpio%d: %s (-?\d+)\n?\Z' % (pin, words['line']), run.out)
    number = int(match.group(1)) if match else None
    valid = DIRECTION_OF_WORD if name == 'direction' else LEVELS
    if run.rc != 0 or number not in valid:
        fail(module, "reading pin %d's %s failed: %s" % (pin, name, run.message()), run, pin=pin,
             **failure)
    value = DIRECTION_OF_WORD[number] if name == 'direction' else number
    return value, run.out.strip()


def refuse_pin_out_of_range(module, tool, pin):
    """A pin the board does not have: the tool's read says so; nothing is written."""
    run = run_tool(module, tool, '--gpio', PROPERTIES['direction']['read'], str(pin))
    fail(module, 'pin %d is not one of the pins 0 to 7; kavroctl --gpio getdir %d: %s'
         % (pin, pin, run.message()), run, pin=pin)


def describe(pin, before, after, writes):
    """One line: what changes (or changed), property by property."""
    if not writes:
        return 'pin %d is already %s, level %d' % (pin, after['direction'], after['level'])
    return 'pin %d: %s' % (pin, ', '.join('%s %s -> %s' % (name, before[name], after[name])
                                          for name in ('direction', 'level')
                                          if before[name] != after[name] or name in writes))


class PinWriter(object):
    """The writes to one pin, counted so that a failure says what was done."""

    def __init__(self, module, tool, pin, before):
        self.module, self.tool, self.pin, self.before = module, tool, pin, before
        self.state = dict(before)
        self.writes = []

    def done(self):
        """What a failure from now on reports of the writes made."""
        return dict(changed=bool(self.writes), before=self.before, after=self.state,
                    writes=self.writes)

    def reread(self, name):
        """Reads a property again after a write, as the board has it now."""
        self.state[name], _ = read_property(self.module, self.tool, self.pin, name, **self.done())

    def write(self, name, value):
        words = PROPERTIES[name]
        word = WORD_OF_DIRECTION[value] if name == 'direction' else value
        run = run_tool(self.module, self.tool, '--gpio', words['write'], str(self.pin),
                       words['word'], str(word))
        if run.rc != 0:
            fail(self.module, "setting pin %d's %s to %s failed: %s"
                 % (self.pin, name, value, run.message()), run, pin=self.pin, **self.done())
        self.writes.append(name)
        self.state[name] = value


def main():
    module = AnsibleModule(
        argument_spec=dict(
            pin=dict(type='int', required=True),
            direction=dict(type='str', choices=['input', 'output']),
            level=dict(type='int', choices=list(LEVELS)),
            kavroctl=TOOL_OPTION,
        ),
        supports_check_mode=True,
    )
    pin, level = module.params['pin'], module.params['level']
    tool = find_tool(module)
    if pin not in PINS:
        refuse_pin_out_of_range(module, tool, pin)

    before = {}
    before['direction'], direction_line = read_property(module, tool, pin, 'direction')
    before['level'], _ = read_property(module, tool, pin, 'level')
    direction = module.params['direction'] or before['direction']
    if level is not None and direction == 'input':
        reason = ('direction input was asked for' if module.params['direction']
                  else 'it is an input (kavroctl: %s) and no direction output was asked for'
                  % direction_line)
        fail(module, 'pin %d: a level can only be set on an output, and %s; nothing was written'
             % (pin, reason), pin=pin, before=before)

    if module.check_mode:
        after = dict(direction=direction, level=before['level'] if level is None else level)
        writes = [name for name in ('direction', 'level') if after[name] != before[name]]
    else:
        writer = PinWriter(module, tool, pin, before)
        if direction != before['direction']:
            writer.write('direction', direction)
            # An output drives its latch, which its level as an input did
            # not show: what is there now decides whether to write.
            writer.reread('level')
        if level is not None and level != writer.state['level']:
            writer.write('level', level)
        after, writes = writer.state, writer.writes

    message = describe(pin, before, after, writes)
    result = dict(changed=bool(writes), pin=pin, before=before, after=after, writes=writes,
                  msg=('would set ' + message) if module.check_mode and writes else message)
    if module._diff:
        result['diff'] = dict(before=before, after=after,
                              before_header='pin %d' % pin, after_header='pin %d' % pin)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
