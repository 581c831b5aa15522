#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a test under systemd once more when it fails: on a machine whose
# control groups are not the unified tree systemd expects, PID 1 in the
# container now and then fails to place or kill a unit's processes
# (journal_lines.py names the kinds it has been seen to log), which can
# fail a check that a fault of ours fails every time. Both runs' output
# stays in the log; a skip (77) is not run again.
set -uo pipefail
bash "$@"
status=$?
((status == 0 || status == 77)) && exit "$status"
echo "--- the run failed with status $status; once more, as the container's control groups fail now and then"
bash "$@"
