"""-j N on a long run, where the fixed start of a run is spread thin: the pipeline -j N on the whole run against
its yardstick, N whole -j 1 runs side by side, each on one of N equal parts of the run (what N processes at once
get from the machine, each paying a run's start and end). Taking turns, at N = 2, 4, 8 and every core this
process may run on; -j 1 on the whole run gives the speed-ups."""

import statistics

from sections.common import cores, describe_run, paired, pipeline_command, run_child, side_by_side, verdict

# About 10 s of -j 1 work on this machine.
SPILLS = 150000
# -j N meets its target when it takes about the yardstick's time: at least this share of its speed.
LEAST_SHARE = 0.9


def split_run(path, parts, scratch):
    """``parts`` files holding ``path``'s lines in order, as equal in lines as they can be."""
    with open(path, "rb") as stream:
        lines = stream.readlines()
    files = []
    for k in range(parts):
        part = scratch("jobs_part_%d_of_%d.jsonl" % (k, parts))
        with open(part, "wb") as stream:
            stream.writelines(lines[k * len(lines) // parts:(k + 1) * len(lines) // parts])
        files.append(part)
    return files


def run(context):
    spills = SPILLS // 5 if context.quick else SPILLS
    path = context.run(spills)
    usable, machine = cores()
    counts = sorted({n for n in (2, 4, 8) if n <= usable} | {usable} - {1})
    out = context.scratch("jobs_out.jsonl")
    print("-j N on a long run (%s; %d cores to run on, of %d; whole process, median of %d rounds taking turns):"
          % (describe_run(path, spills), usable, machine, context.repeat))
    serial = [run_child(pipeline_command(path, out, 1), context.env, [out])[0]
              for _ in range(max(1, context.repeat // 2))]
    base = statistics.median(serial)
    print("  -j 1          %8.3f s  %7.0f spills/s  (median of %d)" % (base, spills / base, len(serial)))
    for n in counts:
        parts = split_run(path, n, context.scratch)
        part_outputs = [context.scratch("jobs_part_out_%d.jsonl" % k) for k in range(n)]
        yardstick = [(pipeline_command(part, output, 1), output) for part, output in zip(parts, part_outputs)]
        rounds = paired(context, {"-j N": (pipeline_command(path, out, n), [out]),
                                  "yardstick": lambda: side_by_side(yardstick, context.env)},
                         warmup=False)  # the run and its parts are in the page cache already
        seconds, share = rounds.median("-j N"), rounds.ratio("yardstick", "-j N")
        low, high = rounds.spread("yardstick", "-j N")
        print("  -j %-3d        %8.3f s  %7.0f spills/s  speed-up %5.2f" % (n, seconds, spills / seconds,
                                                                       base / seconds))
        print("      yardstick, %d -j 1 runs of %d parts side by side, %.3f s: -j %d reaches %.2f of it (rounds "
              "%.2f-%.2f); target about 1.0 (>= %.1f): %s" % (n, n, rounds.median("yardstick"), n, share, low,
                                                              high, LEAST_SHARE, verdict(share >= LEAST_SHARE)))
        for part in parts + part_outputs:
            part.unlink()
