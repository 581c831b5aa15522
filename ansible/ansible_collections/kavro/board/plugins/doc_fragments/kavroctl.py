# -*- coding: utf-8 -*-
# SPDX-License-Identifier: Apache-2.0
"""The documentation of the option every module takes (TOOL_OPTION of
module_utils/kavroctl.py), kept once for all of them."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r'''
options:
  kavroctl:
    description:
      - The kavroctl program on the managed board. A name without a slash is
        looked up on the board's C(PATH).
    type: path
    default: kavroctl
'''
