"""The sections of make bench (bench/run_benchmarks.py), in the order a whole run prints them.

A section is a module of this package with one function, ``run(context)`` (context: sections.common.Context),
which times what it compares side by side and prints its figures, each with its target; it asserts nothing. A new
section is a new module and one line here.
"""

from sections import chain, cluster, gzip_runs, jobs, memory, one_core, process, seeding, startup

# (name for --only, what it measures, its function)
SECTIONS = [
    ("one-core", "the pipeline -j 1 against the simdjson and rapidjson floors, JsonCpp and plain Python",
     one_core.run),
    ("process", "process on a proxy against a bare copy of its Data", process.run),
    ("gzip", ".gz in and out against plain at -j 1, 2, 4, 8; reading .gz; the .gz size; inflated bytes",
     gzip_runs.run),
    ("jobs", "-j N on 150,000 spills against N -j 1 runs of N parts side by side", jobs.run),
    ("memory", "peak memory against the run's length, and of one large spill", memory.run),
    ("chain", "kora-run: the seeding and a module that does nothing against the seeding alone", chain.run),
    ("seeding", "the native seeding on Data in memory against the read from JSON", seeding.run),
    ("cluster", "a Dask cluster of N workers on this machine against -j N", cluster.run),
    ("startup", "the start-up tricks against the standard library's forms", startup.run),
]
