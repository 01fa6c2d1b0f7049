#!/usr/bin/python3
"""Generate a run of spills, one JSON document a line, as the SciFi trackers deliver them.

The run models two scintillating-fibre trackers of five stations each (tracker 0 upstream, tracker 1
downstream) in a solenoid field. Muons of both charges follow helices through both trackers; the space
points are the helix's crossings of the stations, smeared by the fibres' resolution, and the pattern
recognition's helical tracks carry the helix's position and momentum at each tracker's reference plane
(station 1). The last part of the output comes from a field-off run, whose tracks are straight lines
fitted to their space points. Besides physics spills the run carries the spills a real run carries:
start and end of run, start and end of burst, calibration events, and a few awkward physics spills
(no recon events, an empty recon-event list, recon events without a SciFi event, a track with zero
longitudinal momentum, SciFi events holding stale seeds from an earlier pass). Members that the seeding
does not use (DAQ data, TOF and EMR records, digit counts) are present so that pass-through is exercised.

Units: positions in mm, momenta in MeV/c, field in T. Output is deterministic for a given --seed and
--spills; a ".gz" output is gzip-compressed with a zero timestamp and no file name, so equal runs give
equal bytes.

Usage: generate_run.py OUTPUT [--spills N] [--seed S]    (OUTPUT "-" writes to standard output)
"""

import argparse
import gzip
import json
import math
import random
import sys

DEFAULT_SPILLS = 450
DEFAULT_SEED = 7417

FIELD_ON_RUN = 7417
FIELD_OFF_RUN = 7418
# The share of the output that comes from the field-off run, at its end.
FIELD_OFF_SHARE = 0.2

FIELD_T = 4.0
# Radius of curvature R [mm] = pt [MeV/c] / (CURVATURE * B [T]).
CURVATURE = 0.299792458
# Distance of each station from its tracker's station 1 (the reference plane), in mm.
STATION_OFFSETS = (0.0, 200.0, 450.0, 750.0, 1100.0)
# z of station 1 of each tracker: tracker 0 lies upstream of the absorber at z = 0, tracker 1 downstream,
# and both number their stations outwards from the absorber.
REFERENCE_Z = {0: -2000.0, 1: 2000.0}
FIDUCIAL_RADIUS = 150.0
STATION_EFFICIENCY = 0.96
POSITION_RESOLUTION = 0.4
MIN_HELICAL_POINTS = 4
MIN_STRAIGHT_POINTS = 3
# Nominal beam momentum of the field-off run, which fixes the scale of its straight tracks' momenta.
FIELD_OFF_MOMENTUM = 200.0

BURST_EVENT_TYPES = ("start_of_burst", "physics_event", "end_of_burst")
CALIBRATION_EVERY = 10


def station_z(tracker, station):
    """z of a station (1..5) of a tracker (0 or 1)."""
    offset = STATION_OFFSETS[station - 1]
    return REFERENCE_Z[tracker] + (offset if tracker == 1 else -offset)


def vector(x, y, z):
    return {"x": float(x), "y": float(y), "z": float(z)}


def ref(event_index, list_name, index):
    """A reference to an object of a SciFi event's list, as a JSON Pointer into the spill."""
    return {"$ref": "#/recon_events/%d/scifi_event/%s/%d" % (event_index, list_name, index)}


class Helix:
    """A charged particle's path in the uniform solenoid field along +z."""

    def __init__(self, charge, pt, pz, phi, x0, y0, z0):
        # phi is the direction of the transverse momentum at (x0, y0, z0).
        self.charge = charge
        self.pt = pt
        self.pz = pz
        self.radius = pt / (CURVATURE * FIELD_T)
        # theta is the angle of the position about the circle's centre; the transverse momentum
        # is charge * pt * (sin theta, -cos theta), so a positive particle turns clockwise seen from +z.
        self.theta0 = phi + charge * math.pi / 2.0
        self.xc = x0 - self.radius * math.cos(self.theta0)
        self.yc = y0 - self.radius * math.sin(self.theta0)
        self.z0 = z0
        self.turn = -charge * CURVATURE * FIELD_T / pz

    def at(self, z):
        """Position and momentum at z, as two (x, y, z) tuples."""
        theta = self.theta0 + self.turn * (z - self.z0)
        position = (self.xc + self.radius * math.cos(theta), self.yc + self.radius * math.sin(theta), z)
        momentum = (self.charge * self.pt * math.sin(theta), -self.charge * self.pt * math.cos(theta),
                    self.pz)
        return position, momentum


class Line:
    """A particle's path with the field off."""

    def __init__(self, x0, y0, z0, mx, my):
        self.x0, self.y0, self.z0, self.mx, self.my = x0, y0, z0, mx, my

    def at(self, z):
        return (self.x0 + self.mx * (z - self.z0), self.y0 + self.my * (z - self.z0), z), None


def fit_line(points, z_ref):
    """Least-squares straight line x(z), y(z) through space points: (x, y at z_ref, dx/dz, dy/dz)."""
    n = float(len(points))
    dz = [p["position"]["z"] - z_ref for p in points]
    xs = [p["position"]["x"] for p in points]
    ys = [p["position"]["y"] for p in points]
    mean_dz = sum(dz) / n
    szz = sum((d - mean_dz) ** 2 for d in dz)
    result = []
    for values in (xs, ys):
        mean_v = sum(values) / n
        gradient = sum((d - mean_dz) * (v - mean_v) for d, v in zip(dz, values)) / szz
        result.append((mean_v - gradient * mean_dz, gradient))
    (x0, mx), (y0, my) = result
    return x0, y0, mx, my


class RunGenerator:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    # --- particles ---------------------------------------------------------------------------------

    def muon_paths(self, field_on):
        """The paths of one muon through tracker 0 and tracker 1 (the absorber between them)."""
        rng = self.rng
        x0, y0 = rng.gauss(0.0, 25.0), rng.gauss(0.0, 25.0)
        phi = rng.uniform(-math.pi, math.pi)
        if not field_on:
            mx, my = rng.gauss(0.0, 0.04), rng.gauss(0.0, 0.04)
            upstream = Line(x0, y0, REFERENCE_Z[0], mx, my)
            (xa, ya, _), _ = upstream.at(0.0)
            # Multiple scattering in the absorber kinks the line.
            downstream = Line(xa, ya, 0.0, mx + rng.gauss(0.0, 0.005), my + rng.gauss(0.0, 0.005))
            return {0: upstream, 1: downstream}
        charge = 1 if rng.random() < 0.6 else -1
        pt = rng.uniform(10.0, 90.0)
        pz = rng.uniform(150.0, 260.0)
        upstream = Helix(charge, pt, pz, phi, x0, y0, REFERENCE_Z[0])
        (xa, ya, _), (pxa, pya, _) = upstream.at(0.0)
        # Energy loss and scattering in the absorber.
        pt_after = min(90.0, max(10.0, pt * (1.0 + rng.gauss(0.0, 0.05))))
        pz_after = max(140.0, pz - rng.uniform(5.0, 20.0))
        phi_after = math.atan2(pya, pxa) + rng.gauss(0.0, 0.02)
        downstream = Helix(charge, pt_after, pz_after, phi_after, xa, ya, 0.0)
        return {0: upstream, 1: downstream}

    def npe(self, noise=False):
        rng = self.rng
        if noise:
            return round(rng.uniform(2.0, 6.0), 1)
        return round(max(2.0, rng.gauss(22.0, 7.0)), 1)

    def crossings(self, path, tracker):
        """Space points (without index) where a path crosses the stations of a tracker."""
        rng = self.rng
        points = []
        for station in range(1, 6):
            (x, y, z), _ = path.at(station_z(tracker, station))
            if math.hypot(x, y) > FIDUCIAL_RADIUS or rng.random() > STATION_EFFICIENCY:
                continue
            points.append({"tracker": tracker, "station": station,
                           "position": vector(x + rng.gauss(0.0, POSITION_RESOLUTION),
                                              y + rng.gauss(0.0, POSITION_RESOLUTION), z),
                           "npe": self.npe()})
        return points

    def noise_point(self, tracker):
        rng = self.rng
        radius = FIDUCIAL_RADIUS * math.sqrt(rng.random())
        angle = rng.uniform(-math.pi, math.pi)
        station = rng.randint(1, 5)
        return {"tracker": tracker, "station": station,
                "position": vector(radius * math.cos(angle), radius * math.sin(angle),
                                   station_z(tracker, station)),
                "npe": self.npe(noise=True)}

    # --- one SciFi event ---------------------------------------------------------------------------

    def scifi_event(self, event_index, field_on, muons, zero_pz=False):
        """A SciFi event holding `muons` muons' space points, tracks, and some noise."""
        rng = self.rng
        found = []  # (tracker, path, points)
        loose = []
        for _ in range(muons):
            for tracker, path in sorted(self.muon_paths(field_on).items()):
                points = self.crossings(path, tracker)
                needed = MIN_HELICAL_POINTS if field_on else MIN_STRAIGHT_POINTS
                if len(points) >= needed:
                    found.append((tracker, path, points))
                else:
                    loose.extend(points)
        for _ in range(rng.choice((0, 0, 0, 1, 2))):
            loose.append(self.noise_point(rng.randint(0, 1)))

        # Space points in (tracker, station) order; tracks refer to them by their place in that list.
        tagged = [(p, i) for i, (_, _, points) in enumerate(found) for p in points]
        tagged += [(p, None) for p in loose]
        tagged.sort(key=lambda item: (item[0]["tracker"], item[0]["station"]))
        spacepoints = [p for p, _ in tagged]
        members = {}
        for index, (_, track_number) in enumerate(tagged):
            if track_number is not None:
                members.setdefault(track_number, []).append(index)

        helical, straight = [], []
        for number, (tracker, path, points) in enumerate(found):
            z_ref = REFERENCE_Z[tracker]
            refs = [ref(event_index, "spacepoints", k) for k in members[number]]
            if field_on:
                (x, y, z), (px, py, pz) = path.at(z_ref)
                track = {"tracker": tracker, "charge": path.charge,
                         "position": vector(x + rng.gauss(0.0, 0.2), y + rng.gauss(0.0, 0.2), z),
                         "momentum": vector(px * (1.0 + rng.gauss(0.0, 0.03)),
                                            py * (1.0 + rng.gauss(0.0, 0.03)),
                                            pz * (1.0 + rng.gauss(0.0, 0.04))),
                         "spacepoints": refs}
                if zero_pz and not helical:
                    # The pattern recognition's helix fit lost the longitudinal momentum.
                    track["momentum"]["z"] = 0.0
                helical.append(track)
            else:
                x, y, mx, my = fit_line(points, z_ref)
                straight.append({"tracker": tracker, "position": vector(x, y, z_ref),
                                 "momentum": vector(mx * FIELD_OFF_MOMENTUM, my * FIELD_OFF_MOMENTUM,
                                                    FIELD_OFF_MOMENTUM),
                                 "spacepoints": refs})
        counts = [sum(1 for p in spacepoints if p["tracker"] == t) for t in (0, 1)]
        return {"spacepoints": spacepoints, "helical_tracks": helical, "straight_tracks": straight,
                "seeds": [],
                "digits": {"tracker0": counts[0] * 3 + rng.randint(0, 12),
                           "tracker1": counts[1] * 3 + rng.randint(0, 12)},
                "clusters": 2 * len(spacepoints) + rng.randint(0, 4)}

    def stale_seeds(self, event_index, scifi):
        """Seeds an earlier pass left behind, with that pass's (different) settings."""
        seeds = []
        for kind, rows, flag in (("helical_tracks", 5, 1), ("straight_tracks", 4, 0)):
            for k, track in enumerate(scifi[kind]):
                p, m = track["position"], track["momentum"]
                state = [p["x"], m["x"], p["y"], m["y"], 0.0][:rows]
                covariance = [[(50.0 if r == c else 0.0) for c in range(rows)] for r in range(rows)]
                seeds.append({"tracker": track["tracker"], "algorithm": flag, "state_vector": state,
                              "covariance": covariance, "pr_track": ref(event_index, kind, k)})
        if seeds:
            # The earlier pass ran before a cut on the space points and left one seed more.
            seeds.append(dict(seeds[0]))
        else:
            # The earlier pass's track is gone: its seed refers to nothing.
            seeds.append({"tracker": 0, "algorithm": 1, "state_vector": [0.0, 0.0, 0.0, 0.0, 0.0],
                          "covariance": [[(50.0 if r == c else 0.0) for c in range(5)] for r in range(5)],
                          "pr_track": None})
        return seeds

    # --- records the seeding does not read -------------------------------------------------------

    def tof_event(self):
        rng = self.rng
        t1 = rng.gauss(27.5, 0.8)
        return {"tof0_time": 0.0, "tof1_time": t1, "tof2_time": t1 + rng.gauss(8.0, 0.3),
                "space_points": rng.randint(1, 3)}

    def emr_event(self):
        rng = self.rng
        stopped = rng.random() < 0.8
        return {"has_primary": stopped,
                "range_primary": rng.uniform(100.0, 600.0) if stopped else None,
                "plane_hits": [rng.randint(0, 4) for _ in range(6)]}

    def daq_data(self, event_type):
        rng = self.rng
        data = {"trigger_request_count": 0, "trigger_count": 0, "unpacking_errors": {}}
        if event_type in ("physics_event", "calibration_event"):
            count = rng.randint(40, 400)
            data["trigger_request_count"] = count + rng.randint(0, 20)
            data["trigger_count"] = count
            data["v1290"] = [rng.randint(0, 4096) for _ in range(4)]
        return data

    # --- spills ------------------------------------------------------------------------------------

    def recon_events(self, field_on, count, without_scifi=(), zero_pz=False, stale=False):
        rng = self.rng
        events = []
        zero_pz_pending = zero_pz
        for index in range(count):
            event = {"part_event_number": index, "tof_event": self.tof_event()}
            if index in without_scifi or rng.random() < 0.06:
                # A trigger that the trackers did not see (a TOF-only record).
                events.append(event)
                continue
            muons = 2 if rng.random() < 0.1 else 1
            if stale and index == count - 1:
                muons = 0  # noise only: no tracks, so the seeding leaves no seed
            scifi = self.scifi_event(index, field_on, muons, zero_pz=zero_pz_pending)
            if zero_pz_pending and scifi["helical_tracks"]:
                zero_pz_pending = False
            if stale:
                scifi["seeds"] = self.stale_seeds(index, scifi)
            event["scifi_event"] = scifi
            event["emr_event"] = self.emr_event()
            events.append(event)
        return events

    def spill(self, event_type, run_number, spill_number, field_on, physics_index):
        document = {"daq_event_type": event_type, "run_number": run_number, "spill_number": spill_number,
                    "kora_event_type": "Spill", "daq_data": self.daq_data(event_type)}
        if event_type == "physics_event":
            count = self.rng.randint(3, 9)
            if physics_index == 1:
                pass  # a physics spill that reached the seeding without recon events
            elif physics_index == 2:
                document["recon_events"] = []
            else:
                document["recon_events"] = self.recon_events(
                    field_on, count,
                    without_scifi=(1,) if physics_index == 0 else (),
                    zero_pz=field_on and physics_index == 3,
                    stale=physics_index % 9 == 4)
        elif event_type == "calibration_event":
            # Cosmic-ray calibration triggers: tracks, but no seeding wanted.
            document["recon_events"] = self.recon_events(field_on, 2)
        document["errors"] = {}
        return document

    def run(self, run_number, length, field_on):
        """Yield `length` spills of one run: start of run, bursts, end of run."""
        kinds = []
        burst = 0
        while len(kinds) < max(0, length - 2):
            burst += 1
            kinds.extend((t, burst) for t in BURST_EVENT_TYPES)
            if burst % CALIBRATION_EVERY == 0:
                kinds.append(("calibration_event", burst))
        if length >= 3:
            kinds = [("start_of_run", 0)] + kinds[:length - 2] + [("end_of_run", burst)]
        else:
            kinds = [("physics_event", n + 1) for n in range(length)]
        physics_index = 0
        for event_type, spill_number in kinds:
            yield self.spill(event_type, run_number, spill_number, field_on, physics_index)
            if event_type == "physics_event":
                physics_index += 1


def generate(spills, seed):
    """Yield the spills of the output: the field-on run, then the field-off run."""
    generator = RunGenerator(seed)
    field_off = int(spills * FIELD_OFF_SHARE)
    yield from generator.run(FIELD_ON_RUN, spills - field_off, field_on=True)
    yield from generator.run(FIELD_OFF_RUN, field_off, field_on=False)


def write(path, spills, seed):
    if path == "-":
        stream, raw = sys.stdout.buffer, None
    elif path.endswith(".gz"):
        raw = open(path, "wb")
        stream = gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0)
    else:
        raw = open(path, "wb")
        stream = raw
    try:
        for document in generate(spills, seed):
            stream.write(json.dumps(document, separators=(",", ":")).encode("utf-8") + b"\n")
    finally:
        if raw is not None:
            if stream is not raw:
                stream.close()
            raw.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", help='output file (".gz" compresses it, "-" is standard output)')
    parser.add_argument("--spills", type=int, default=DEFAULT_SPILLS, help="number of spills (lines)")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED, help="seed of the random numbers")
    args = parser.parse_args(argv)
    if args.spills < 0:
        parser.error("--spills must not be negative")
    try:
        write(args.output, args.spills, args.seed)
    except OSError as error:
        print("generate_run.py: %s" % error, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
