#!/usr/bin/python
# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kavro_facts
short_description: Read a board's identity, sensors and GPIO state as facts
description:
  - Runs C(kavroctl --metrics json) once on the managed board and returns the
    document it prints, as it is, in the fact C(kavro), with the tool's version,
    C(up), the board's identity, every sensor with its unit and C(supported),
    and the state of the eight GPIO pins.
  - A board whose library does not start, is missing, or refuses the board is
    a fact and not a failure; C(kavro.up) is then false, the task succeeds,
    and C(msg) and a warning give the reason the tool printed.
  - A board whose every read failed is a fact too; C(kavro.up) is true, the
    readings (all but the manufacturer's name, which the tool needs to accept
    the board) are null, and C(msg) and a warning say so.
  - An item that the board model does not have has C(supported) false (or
    C(null) readings and a false C(gpio_supported) member) and is listed in
    C(unsupported); it is not a failed read.
  - The task fails only when kavroctl itself cannot be run (not installed, not
    executable) or prints no metrics document.
version_added: 1.0.0
author:
  - The kavroctl developers
extends_documentation_fragment:
  - kavro.board.kavroctl
notes:
  - Reading never changes the board; the module runs the same in check mode.
  - The board needs kavroctl 1.0.0 or later, which has C(--metrics json).
seealso:
  - module: kavro.board.kavro_gpio
'''

EXAMPLES = r'''
- name: Read the board
  kavro.board.kavro_facts:

- name: Name the boards whose library is not up
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }} is down: {{ kavro_read.msg }}"
  when: not ansible_facts.kavro.up

- name: BIOS version before an update campaign
  ansible.builtin.debug:
    msg: "{{ ansible_facts.kavro.board.bios_version }}"
  when: ansible_facts.kavro.up

- name: A kavroctl outside the PATH
  kavro.board.kavro_facts:
    kavroctl: /opt/kavroctl/bin/kavroctl
'''

RETURN = r'''
ansible_facts:
  description: The facts gathered.
  returned: always
  type: dict
  contains:
    kavro:
      description:
        - The document of C(kavroctl --metrics json) as it is. When the board
          library did not start it holds C(version) and C(up) only, or only
          C(up) when the program could not be loaded at all.
      returned: always
      type: dict
      sample:
        version: 1.0.0
        up: true
        board:
          board_vendor: KAVRO
          board_name: KV-3200
          board_id: KV-3200-A1
          board_serial: KV32A0001234
          bios_version: KV32R108
          board_version: B1
          library_version: 1.0.5
        sensors:
          - item: cpu_temp
            name: CPU Temp
            kind: temperature
            unit: celsius
            supported: true
            value: 45.5
        gpio:
          - pin: 0
            input: true
            level: 1
            input_capable: true
            output_capable: true
        gpio_supported:
          gpio_caps: true
          gpio_direction: true
          gpio_level: true
unsupported:
  description: The items the board does not have, by their kavroctl words.
  returned: always
  type: list
  elements: str
  sample: [sys_fan, backlight]
msg:
  description: Why the board is not up, or that every read failed.
  returned: when the board is not up or no read succeeded
  type: str
  sample: "board library not up: kavroctl: board library did not start (status 0xe0000009)"
kavroctl_rc:
  description:
    - kavroctl's exit status, 1 when the board is not up. It is not named
      C(rc), since Ansible fails a task whose C(rc) is not 0.
  returned: always
  type: int
  sample: 0
stderr:
  description: What kavroctl printed on its standard error.
  returned: always
  type: str
  sample: ''
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kavro.board.plugins.module_utils.kavroctl import (
    TOOL_OPTION, find_tool, run_tool)


def parse_document(run):
    """The metrics document the run printed, or None if it printed none."""
    try:
        document = json.loads(run.out)
    except ValueError:
        return None
    if not isinstance(document, dict) or not isinstance(document.get('up'), bool):
        return None
    return document


def unsupported_items(document):
    """The words of the items the board said it does not have."""
    items = [sensor.get('item') for sensor in document.get('sensors') or []
             if sensor.get('supported') is False]
    reads = document.get('gpio_supported') or {}
    return items + sorted(name for name, supported in reads.items() if supported is False)


def read_nothing(document):
    """Every reading is null: no read of the board succeeded but the
    manufacturer's name, without which the tool does not accept the board."""
    board = dict(document.get('board') or {})
    board.pop('board_vendor', None)
    values = list(board.values())
    values += [sensor.get('value') for sensor in document.get('sensors') or []]
    for pin in document.get('gpio') or []:
        values += [pin.get(key) for key in ('input', 'level', 'input_capable', 'output_capable')]
    return all(value is None for value in values)


def main():
    module = AnsibleModule(argument_spec=dict(kavroctl=TOOL_OPTION), supports_check_mode=True)
    tool = find_tool(module)
    run = run_tool(module, tool, '--metrics', 'json')
    if run.not_loaded():
        document = dict(up=False)
    else:
        document = parse_document(run)
        if document is None:
            module.fail_json(msg='kavroctl printed no metrics document (status %d): %s'
                             % (run.rc, run.message()), **run.result())
    result = dict(changed=False, ansible_facts=dict(kavro=document),
                  unsupported=unsupported_items(document), kavroctl_rc=run.rc,
                  stderr=run.err)
    if not document['up']:
        result['msg'] = 'board library not up: %s' % (run.error_line() or 'kavroctl gave no reason')
    elif run.rc != 0 or read_nothing(document):
        result['msg'] = 'the board gave no reading%s' % (
            ': ' + run.error_line() if run.error_line() else '')
    if 'msg' in result:
        module.warn(result['msg'])
    module.exit_json(**result)


if __name__ == '__main__':
    main()
