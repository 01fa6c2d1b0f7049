"""The long run on a Dask cluster of N one-thread worker processes on this machine (KORA.cluster) against -j N,
for a few batch sizes."""

import logging
import os
import sys

from sections.common import cores, paired, pipeline_command

SPILLS = 15000


def run(context):
    try:
        import distributed
    except ImportError:
        print("Dask cluster: skipped, Dask's distributed is not installed (python3-distributed)")
        return
    from KORA import cluster

    path = context.run(SPILLS // 5 if context.quick else SPILLS)
    spills = sum(1 for _ in open(path, "rb"))
    workers = cores()[0]
    out = context.scratch("cluster_out.jsonl")
    # The workers inherit this environment, so they import the build's KORA, and this process's file
    # descriptors: their standard output (the mapper's "No recon events found") goes to /dev/null. Their logs
    # keep only the critical: a worker whose heartbeat meets the scheduler closing logs a traceback as an error.
    saved_stdout = os.dup(1)
    with open(os.devnull, "wb") as devnull:
        sys.stdout.flush()
        os.dup2(devnull.fileno(), 1)
        try:
            local = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                             host="127.0.0.1", dashboard_address=":0", memory_limit=0,
                                             local_directory=str(context.workdir), silence_logs=logging.CRITICAL)
        finally:
            os.dup2(saved_stdout, 1)
            os.close(saved_stdout)
    sizes = sorted({20, 50, cluster.DEFAULT_BATCH_SIZE, 1000})
    with local:
        commands = {"-j": (pipeline_command(path, out, workers), [out])}
        for size in sizes:
            commands[size] = (pipeline_command(path, out) + ["--scheduler", local.scheduler_address,
                                                            "--batch-size", str(size)], [out])
        rounds = paired(context, commands, repeat=max(1, context.repeat // 2))
    jobs = rounds.median("-j", own=True)
    print("Dask cluster of %d workers (1 thread each) on this machine against -j %d, %d spills (the pipeline's "
          "own wall time, connection and probe included, median of %d rounds taking turns):"
          % (workers, workers, spills, len(rounds.seconds["-j"])))
    print("  -j %-3d                          %8.3f s  %7.0f spills/s" % (workers, jobs, spills / jobs))
    for size in sizes:
        seconds = rounds.median(size, own=True)
        print("  --batch-size %-5d %s %6d batches %8.3f s  %7.0f spills/s  %5.2f of -j %d"
              % (size, "(default)" if size == cluster.DEFAULT_BATCH_SIZE else "         ", -(-spills // size),
                 seconds, spills / seconds, rounds.ratio("-j", size, own=True), workers))
