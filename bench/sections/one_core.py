"""One core: the pipeline -j 1 against programs doing the same job on the same plain run, taking turns: the
simdjson floor (bench/simdjson_floor.cc), the rapidjson floor (bench/native_floor.cc), the bare JsonCpp parse
and write (bench/jsoncpp_floor.cc) and a plain Python script doing the same seeding
(bench/plain_python_seeding.py). The floors' outputs are checked to hold the pipeline's values."""

from sections.common import (PLAIN_PYTHON, PYTHON, bound, describe_run, paired, pipeline_command, same_values, tool,
                             verdict)

SPILLS = 15000


def run(context):
    spills = SPILLS // 5 if context.quick else SPILLS
    path = context.run(spills)
    out = {name: context.scratch("one_core_%s.jsonl" % name)
           for name in ("pipeline", "simdjson", "rapidjson", "jsoncpp", "plain")}
    commands = {
        "pipeline": (pipeline_command(path, out["pipeline"]), [out["pipeline"]]),
        "simdjson": ([str(tool(context, "simdjson_floor")), str(path), str(out["simdjson"])], [out["simdjson"]]),
        "rapidjson": ([str(tool(context, "native_floor")), str(path), str(out["rapidjson"])], [out["rapidjson"]]),
        "jsoncpp": ([str(tool(context, "jsoncpp_floor")), str(path), str(out["jsoncpp"])], [out["jsoncpp"]]),
        "plain": ([PYTHON, str(PLAIN_PYTHON), str(path), "-o", str(out["plain"])], [out["plain"]]),
    }
    rounds = paired(context, commands)
    megabytes = path.stat().st_size / 1e6
    print("One core: the pipeline -j 1 against the same job without the framework (%s; whole process, plain "
          "text in and out, median of %d rounds taking turns):" % (describe_run(path, spills), context.repeat))
    labels = {"pipeline": "pipeline -j 1", "simdjson": "simdjson floor (DOM, to_chars)",
              "rapidjson": "rapidjson floor (DOM, to_chars)", "jsoncpp": "bare JsonCpp parse + write",
              "plain": "plain Python json seeding"}
    for name, label in labels.items():
        seconds = rounds.median(name)
        line = "  %-34s %7.3f s  %6.1f MB/s  %6.1f us/spill" % (label, seconds, megabytes / seconds,
                                                              1e6 * seconds / spills)
        if name == "pipeline":
            line += "  (its own loop %.3f s)" % rounds.median("pipeline", own=True)
        print(line)
    for name in ("simdjson", "rapidjson"):
        print("  %s floor's output holds the pipeline's values (every line parsed and compared): %s"
              % (name, "yes" if same_values(out["pipeline"], out[name]) else "NO"))
    short = {"simdjson": "simdjson floor", "rapidjson": "rapidjson floor", "jsoncpp": "bare JsonCpp",
             "plain": "plain Python"}
    # (name, target, stretch): the pipeline's time at most target (stretch) times the other's.
    targets = [("simdjson", 1.5, 1.0), ("rapidjson", 2.5, 2.0), ("jsoncpp", 1.0, None), ("plain", 0.4, 0.25)]
    for name, target, stretch in targets:
        ratio = rounds.ratio("pipeline", name)
        low, high = rounds.spread("pipeline", name)
        line = "  pipeline / %-24s %5.2f  (rounds %.2f-%.2f)  target <= %s: %s" % (
            short[name], ratio, low, high, bound(target), verdict(ratio <= target))
        if stretch is not None:
            line += "; stretch <= %s: %s" % (bound(stretch), verdict(ratio <= stretch))
        print(line)
