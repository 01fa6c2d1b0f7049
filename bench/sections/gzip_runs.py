"""gzip: users' runs are .jsonl.gz. The pipeline with .gz in and .gz out against the same run plain in and plain
out, at -j 1, 2, 4 and 8; reading .gz (the pipeline's own .gz output, and a file written by Python's gzip at level
6) against reading the same text plain, at -j 8; the size of the .gz output against gzip -6's of the same text;
and whether every .gz output inflates to the plain output byte for byte."""

import gzip
import subprocess

from sections.common import bound, cores, decompressed_equal, describe_run, paired, pipeline_command, verdict

SPILLS = 15000
JOBS = (1, 2, 4, 8)
READ_JOBS = 8


def python_gzip(source, target):
    """``source`` compressed by Python's gzip at level 6 (one member), as a user's own script writes a run."""
    with open(source, "rb") as plain, open(target, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=6, mtime=0) as packed:
            while True:
                chunk = plain.read(1 << 24)
                if not chunk:
                    break
                packed.write(chunk)


def run(context):
    spills = SPILLS // 5 if context.quick else SPILLS
    path = context.run(spills)
    scratch = context.scratch
    python_gz = scratch("gzip_run.python6.jsonl.gz")
    python_gzip(path, python_gz)
    # The pipeline's own .gz output (and its plain twin) as the input of the reading runs.
    own_gz, own_plain = scratch("gzip_own.jsonl.gz"), scratch("gzip_own.jsonl")
    paired(context, {"own gz": (pipeline_command(path, own_gz, READ_JOBS), [own_gz]),
                     "own plain": (pipeline_command(path, own_plain, READ_JOBS), [own_plain])},
           repeat=1, warmup=False)

    gz_out = {n: scratch("gzip_out_j%d.jsonl.gz" % n) for n in JOBS}
    plain_out = {n: scratch("gzip_out_j%d.jsonl" % n) for n in JOBS}
    commands = {}
    for n in JOBS:
        commands["gz %d" % n] = (pipeline_command(python_gz, gz_out[n], n), [gz_out[n]])
        commands["plain %d" % n] = (pipeline_command(path, plain_out[n], n), [plain_out[n]])
    rounds = paired(context, commands)

    read_out = {name: scratch("gzip_read_%s.jsonl" % name) for name in ("own gz", "own plain", "python gz", "plain")}
    reads = paired(context, {
        "own gz": (pipeline_command(own_gz, read_out["own gz"], READ_JOBS), [read_out["own gz"]]),
        "own plain": (pipeline_command(own_plain, read_out["own plain"], READ_JOBS), [read_out["own plain"]]),
        "python gz": (pipeline_command(python_gz, read_out["python gz"], READ_JOBS), [read_out["python gz"]]),
        "plain": (pipeline_command(path, read_out["plain"], READ_JOBS), [read_out["plain"]]),
    })

    usable, machine = cores()
    print("gzip (%s; %d cores to run on, of %d; whole process, median of %d rounds taking turns):"
          % (describe_run(path, spills), usable, machine, context.repeat))
    print("  .gz in (Python's gzip -6) and .gz out against plain in and plain out:")
    for n in JOBS:
        gz, plain = rounds.median("gz %d" % n), rounds.median("plain %d" % n)
        ratio = rounds.ratio("gz %d" % n, "plain %d" % n)
        target = 1.3 if n == 1 else 1.25
        print("    -j %d  .gz %7.3f s  plain %7.3f s  .gz / plain %5.2f  target <= %s: %s"
              % (n, gz, plain, ratio, bound(target), verdict(ratio <= target)))
    print("  reading .gz against reading the same text plain, -j %d, plain out:" % READ_JOBS)
    for gz_name, plain_name, label, target in (("own gz", "own plain", "the pipeline's own .gz output", 1.25),
                                               ("python gz", "plain", "Python's gzip -6 of the run", None)):
        ratio = reads.ratio(gz_name, plain_name)
        line = "    %-30s .gz %7.3f s  plain %7.3f s  .gz / plain %5.2f" % (
            label, reads.median(gz_name), reads.median(plain_name), ratio)
        line += "  target <= %s: %s" % (bound(target), verdict(ratio <= target)) if target else "  (no target)"
        print(line)

    reference = scratch("gzip_reference.jsonl.gz")
    with open(reference, "wb") as stream:
        subprocess.run(["gzip", "-6", "-n", "-c", str(plain_out[1])], stdout=stream, check=True)
    reference_size = reference.stat().st_size
    sizes = {n: gz_out[n].stat().st_size for n in JOBS}
    largest = max(sizes.values())
    print("  .gz output size: %.2f MB at -j 1, at most %.2f MB at -j N; gzip -6 of the same text %.2f MB: "
          "%.2f times, target <= 1.2: %s" % (sizes[1] / 1e6, largest / 1e6, reference_size / 1e6,
                                             largest / reference_size, verdict(largest <= 1.2 * reference_size)))
    gz_files = [gz_out[n] for n in JOBS] + [own_gz]
    inflated = all(decompressed_equal(gz_file, plain_out[1]) for gz_file in gz_files)
    print("  every .gz output (%d files, -j %s) inflates to the plain output byte for byte: %s"
          % (len(gz_files), ", ".join(map(str, JOBS + (READ_JOBS,))), "yes" if inflated else "NO"))
    same_reads = (read_out["own gz"].read_bytes() == read_out["own plain"].read_bytes()
                  and read_out["python gz"].read_bytes() == read_out["plain"].read_bytes() == plain_out[1].read_bytes())
    print("  every run reading .gz wrote the bytes of the run reading the same text plain: %s"
          % ("yes" if same_reads else "NO"))
