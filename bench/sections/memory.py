"""Peak memory of the pipeline -j 1 (the child's own peak, VmHWM, output to /dev/null): flat in the run's
length, and for one large spill at most a few times its text."""

import json
import os
import re

from sections.common import PYTHON, pipeline_command, run_child, verdict

LENGTHS = (1500, 15000, 150000)
# A large spill's peak over a run of one small spill, at most this many times its text.
LARGE_SPILL_FACTOR = 7


def own_peak(context, path):
    """(peak resident memory in MiB, wall seconds) of the pipeline -j 1 on ``path``: the child's own peak
    (VmHWM), since ru_maxrss of a child starts from this process's size at the fork."""
    command = pipeline_command(path, os.devnull)
    # The pipeline ends without the interpreter's teardown, but runs its exit functions.
    code = ("import atexit, runpy, sys\nsys.argv = ['pipeline'] + sys.argv[1:]\n"
            "atexit.register(lambda: sys.stderr.write([l for l in open('/proc/self/status')\n"
            "                                           if l.startswith('VmHWM')][0]))\n"
            "runpy.run_module('KORA.pipeline', run_name='__main__')\n")
    seconds, _, stderr = run_child([PYTHON, "-c", code] + command[3:], context.env)
    return int(re.search(r"^VmHWM:\s+([0-9]+) kB", stderr, re.MULTILINE).group(1)) / 1024.0, seconds


def large_spill(run, workdir):
    """One spill holding the recon events of ``run``'s physics spills, references renumbered."""
    events = []
    with open(run, "rb") as stream:
        for line in stream:
            if not line.strip():
                continue
            spill = json.loads(line)
            if spill.get("daq_event_type") != "physics_event" or not spill.get("recon_events"):
                continue
            text = re.sub(r'"#/recon_events/([0-9]+)/',
                          lambda m, base=len(events): '"#/recon_events/%d/' % (base + int(m.group(1))),
                          json.dumps(spill["recon_events"]))
            events.extend(json.loads(text))
    large = workdir / "memory_large_spill.jsonl"
    with open(large, "w") as stream:
        stream.write(json.dumps({"daq_event_type": "physics_event", "run_number": 1, "spill_number": 1,
                                 "recon_events": events}) + "\n")
    return large, len(events)


def run(context):
    lengths = LENGTHS[:2] if context.quick else LENGTHS
    print("Peak memory of the pipeline -j 1 (the child's own peak, VmHWM, output to /dev/null):")
    peaks = []
    for spills in lengths:
        path = context.run(spills)
        peak, seconds = own_peak(context, path)
        peaks.append(peak)
        print("  %6d spills (%6.1f MB of JSON)  %7.1f MiB  (%.2f s)" % (spills, path.stat().st_size / 1e6, peak,
                                                                     seconds))
    ratio = peaks[-1] / peaks[0]
    print("  %d spills / %d spills  %6.3f   target within 10%%: %s"
          % (lengths[-1], lengths[0], ratio, verdict(abs(ratio - 1.0) <= 0.10)))
    run_path = context.run(lengths[0])
    large, events = large_spill(run_path, context.workdir)
    one = context.scratch("memory_one_spill.jsonl")
    with open(run_path, "rb") as stream, open(one, "wb") as single:
        single.write(next(line for line in stream if line.strip()))
    small_peak, large_peak = own_peak(context, one)[0], own_peak(context, large)[0]
    size = large.stat().st_size / 2 ** 20
    factor = (large_peak - small_peak) / size
    print("  one spill of %.1f MiB (%d recon events): peak %.1f MiB, %.1f MiB over a run of one small spill:"
          " %.1f times its text, target <= %d: %s" % (size, events, large_peak, large_peak - small_peak, factor,
                                                      LARGE_SPILL_FACTOR, verdict(factor <= LARGE_SPILL_FACTOR)))
