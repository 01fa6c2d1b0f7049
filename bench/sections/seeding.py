"""The native seeding (MapCppTrackerPRSeed.process on Data in memory, bench/seeding_bench.cc) on one core: seeds
per second, and its cost against the read of the same spills from JSON."""

import subprocess

from sections.common import tool

SPILLS = 1500


def run(context):
    repeat = max(context.repeat, 3)
    result = subprocess.run([str(tool(context, "seeding_bench")), str(context.run(SPILLS)), str(repeat)],
                            check=True, capture_output=True, text=True)
    fields = result.stdout.split()
    figures = dict(zip(fields[::2], fields[1::2]))
    spills, seeds = int(figures["spills"]), int(figures["seeds"])
    seeding, reading = float(figures["seed_seconds"]), float(figures["read_seconds"])
    print("Native seeding (MapCppTrackerPRSeed.process on Data in memory, one core, best of %d):" % repeat)
    print("  seeding                        %8.2f us/spill  %10.0f seeds/s  (%d seeds)"
          % (1e6 * seeding / spills, seeds / seeding if seeding > 0 else float("inf"), seeds))
    print("  read from JSON (StringToJson + JsonCppSpillConverter) %8.1f us/spill" % (1e6 * reading / spills))
    print("  seeding / read                 %8.3f" % (seeding / reading))
