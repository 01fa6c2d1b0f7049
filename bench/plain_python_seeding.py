#!/usr/bin/python3
"""Seed the tracks of a run in plain Python: what a user would write instead of the module.

Reads spills as JSON lines (plain or ".gz", "-" for standard input) with the json module, builds for
every physics spill the seeds the module builds (helical state (x, px, y, py, q/pz) with covariance
diag(100, 100, 100, 100, 2.5e-7) and algorithm 1; straight state (x, px/pz, y, py/pz) with covariance
diag(100, 100, 100, 1) and algorithm 0; helical seeds first; each seed refers to its track), replaces
each SciFi event's seeds with them, and writes one JSON line a spill (".gz" compresses the output).
Divisions follow IEEE arithmetic: a zero longitudinal momentum gives infinities or NaN, as in C++.

Usage: plain_python_seeding.py INPUT [-o OUTPUT]
"""

import argparse
import gzip
import json
import math
import sys

HELICAL_COVARIANCE = (100.0, 100.0, 100.0, 100.0, 2.5e-07)
STRAIGHT_COVARIANCE = (100.0, 100.0, 100.0, 1.0)


def divide(numerator, denominator):
    """numerator / denominator with IEEE results where Python raises ZeroDivisionError."""
    try:
        return numerator / denominator
    except ZeroDivisionError:
        if numerator == 0.0 or math.isnan(numerator):
            return math.nan
        return math.copysign(math.inf, numerator) * math.copysign(1.0, denominator)


def diagonal(values):
    size = len(values)
    return [[values[r] if r == c else 0.0 for c in range(size)] for r in range(size)]


def helical_seed(track, pointer):
    position, momentum = track["position"], track["momentum"]
    state = [float(position["x"]), float(momentum["x"]), float(position["y"]), float(momentum["y"]),
             divide(float(track["charge"]), float(momentum["z"]))]
    return {"tracker": track["tracker"], "algorithm": 1, "state_vector": state,
            "covariance": diagonal(HELICAL_COVARIANCE), "pr_track": {"$ref": pointer}}


def straight_seed(track, pointer):
    position, momentum = track["position"], track["momentum"]
    pz = float(momentum["z"])
    state = [float(position["x"]), divide(float(momentum["x"]), pz),
             float(position["y"]), divide(float(momentum["y"]), pz)]
    return {"tracker": track["tracker"], "algorithm": 0, "state_vector": state,
            "covariance": diagonal(STRAIGHT_COVARIANCE), "pr_track": {"$ref": pointer}}


def seed_spill(spill):
    """Replace the seeds of every SciFi event of a physics spill, in place."""
    if spill.get("daq_event_type") != "physics_event":
        return
    events = spill.get("recon_events")
    if events is None:
        return
    for i, event in enumerate(events):
        scifi = event.get("scifi_event")
        if scifi is None:
            continue
        base = "#/recon_events/%d/scifi_event/" % i
        seeds = [helical_seed(track, "%shelical_tracks/%d" % (base, k))
                 for k, track in enumerate(scifi.get("helical_tracks", ()))]
        seeds += [straight_seed(track, "%sstraight_tracks/%d" % (base, k))
                  for k, track in enumerate(scifi.get("straight_tracks", ()))]
        scifi["seeds"] = seeds


def open_text(path, mode):
    if path == "-":
        return sys.stdin if mode == "r" else sys.stdout
    if path.endswith(".gz"):
        return gzip.open(path, mode + "t", encoding="utf-8")
    return open(path, mode, encoding="utf-8")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input", help='JSON lines, plain or ".gz"; "-" is standard input')
    parser.add_argument("-o", "--output", default="-", help='output (default standard output; ".gz" compresses)')
    args = parser.parse_args(argv)
    source = open_text(args.input, "r")
    sink = open_text(args.output, "w")
    try:
        for line in source:
            if not line.strip():
                continue
            spill = json.loads(line)
            seed_spill(spill)
            sink.write(json.dumps(spill, separators=(",", ":")))
            sink.write("\n")
    finally:
        if source is not sys.stdin:
            source.close()
        if sink is not sys.stdout:
            sink.close()
        else:
            sink.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
