"""MapCppTrackerPRSeed.process on a proxy of Data against a bare copy of that Data (KORA.converter.to_data), on
the same spills in memory, in this process, taking turns."""

import os
import statistics
import sys
import time

from sections.common import verdict

SPILLS = 1500


def run(context):
    from KORA import MapCppTrackerPRSeed
    from KORA import _process, converter

    with open(context.run(SPILLS), "rb") as stream:
        proxies = [converter.to_data(line) for line in stream if line.strip()]
    module = MapCppTrackerPRSeed()
    module.birth("{}")

    def timed(operation):
        started = time.perf_counter()
        for proxy in proxies:
            operation(proxy)
        return time.perf_counter() - started

    # stdout carries the mapper's "No recon events found" lines: keep them out of the figures.
    saved_stdout = os.dup(1)
    rounds = []
    with open(os.devnull, "wb") as devnull:
        sys.stdout.flush()
        os.dup2(devnull.fileno(), 1)
        try:
            timed(module.process)  # untimed: the first pass pays for the allocator's growth
            for number in range(context.repeat):
                if number % 2 == 0:
                    process = timed(module.process)
                    copy = timed(converter.to_data)
                else:
                    copy = timed(converter.to_data)
                    process = timed(module.process)
                rounds.append((process, copy))
            _process.flush_c_stdio()  # the mapper's lines, still in C's buffer, go to /dev/null too
        finally:
            os.dup2(saved_stdout, 1)
            os.close(saved_stdout)
    module.death()
    count = len(proxies)
    process = statistics.median(p for p, _ in rounds)
    copy = statistics.median(c for _, c in rounds)
    ratio = statistics.median(p / c for p, c in rounds)
    print("process on a proxy of Data against a bare copy of that Data (%d spills in memory, median of %d rounds, "
          "taking turns):" % (count, context.repeat))
    print("  process(proxy)                 %8.1f us/spill" % (1e6 * process / count))
    print("  to_data(proxy) (a bare copy)   %8.1f us/spill" % (1e6 * copy / count))
    print("  process / copy                 %8.2f   target <= 1.5: %s"
          % (ratio, verdict(ratio <= 1.5)))
