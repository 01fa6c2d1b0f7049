#!/usr/bin/python3
"""Reads the sanitizer reports that a run left in a directory (ASAN_OPTIONS/UBSAN_OPTIONS
log_path) and fails on every report that is this project's:

  - any AddressSanitizer or UndefinedBehaviorSanitizer error, wherever it happened;
  - a direct leak whose allocation stack passes through this project's code (a frame naming a
    file under the repository or the build).

The interpreter does not free everything at exit (and forked workers leave by os._exit): those
leaks are its own, and their stacks end in python3.11 after a frame or two, as the interpreter
keeps no frame pointers. An LSan suppression cannot tell them apart from ours, since a leak of our
code also passes through the interpreter's frames; so they are sorted here, by whose frames the
stack holds. Indirect leaks are left out: they hang off a direct one, ours or the interpreter's.

usage: sanitizer_reports.py <report directory> <path of ours> [<path of ours> ...]
"""

import os
import re
import sys

BLOCK = re.compile(r"^(Direct|Indirect) leak of .*?(?=^\S|\Z)", re.M | re.S)


def main(directory, ours):
    failures, interpreter_leaks = [], 0
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), errors="replace") as report:
            text = report.read()
        if "ERROR: AddressSanitizer" in text or "runtime error:" in text:
            failures.append(f"{name}:\n{text}")
            continue
        for block in BLOCK.finditer(text):
            leak = block.group(0)
            if leak.startswith("Direct") and any(path in leak for path in ours):
                failures.append(f"{name}:\n{leak}")
            else:
                interpreter_leaks += 1
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"sanitizer reports: {len(failures)} of this project's, "
          f"{interpreter_leaks} leak stacks of the interpreter's own left aside")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
