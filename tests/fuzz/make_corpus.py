#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/): spills cut down from
the sample run, so that each stays small, and hand-made awkward documents. Run it again after a
change of the spill format; the files are committed."""

import gzip
import hashlib
import json
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "data", "sample_run.jsonl.gz")


def cut(spill, events=2, per_list=3):
    """`spill` with at most `events` recon events and `per_list` elements in each SciFi list;
    references into dropped elements become null."""
    spill = json.loads(json.dumps(spill))
    if "recon_events" in spill:
        spill["recon_events"] = spill["recon_events"][:events]
    for event in spill.get("recon_events") or ():
        scifi = event.get("scifi_event")
        if not scifi:
            continue
        for key in ("spacepoints", "helical_tracks", "straight_tracks", "seeds"):
            if key in scifi:
                scifi[key] = scifi[key][:per_list]
    text = json.dumps(spill)

    def fix(value):
        if isinstance(value, dict):
            if set(value) == {"$ref"}:
                return value if resolves(spill, value["$ref"]) else None
            return {key: fix(item) for key, item in value.items()}
        if isinstance(value, list):
            return [fix(item) for item in value]
        return value
    return fix(json.loads(text))


def resolves(document, pointer):
    target = document
    for token in pointer[2:].split("/"):
        try:
            target = target[int(token)] if isinstance(target, list) else target[token]
        except (KeyError, IndexError, ValueError, TypeError):
            return False
    return True


def sample_documents():
    with gzip.open(SAMPLE, "rt") as lines:
        spills = [json.loads(line) for line in lines]
    kinds = {}
    for spill in spills:
        kinds.setdefault(spill.get("daq_event_type"), []).append(spill)
    chosen = [cut(spill, events=1, per_list=2) for spill in kinds["physics_event"][:6]]
    chosen += [cut(spill, events=2, per_list=3) for spill in kinds["physics_event"][6:10]]
    chosen += [cut(kinds[kind][0]) for kind in kinds if kind != "physics_event"]
    return [json.dumps(spill, separators=(",", ":")) for spill in chosen]


def ref(path):
    return {"$ref": "#/" + path}


def vector(x, y, z):
    return {"x": x, "y": y, "z": z}


def track(tracker, charge=None, pz=10.0, spacepoints=None):
    result = {"tracker": tracker, "position": vector(1.0, 2.0, 3.0), "momentum": vector(4.0, 5.0, pz)}
    if charge is not None:
        result["charge"] = charge
    if spacepoints is not None:
        result["spacepoints"] = spacepoints
    return result


def awkward_documents():
    first = "recon_events/0/scifi_event/"
    documents = [
        {},
        {"daq_event_type": "physics_event"},
        {"daq_event_type": "physics_event", "recon_events": []},
        {"daq_event_type": "Physics_event", "recon_events": [{"scifi_event": {"helical_tracks": [track(0, 1)]}}]},
        {"daq_event_type": "physics_event", "recon_events": [{}, {"part_event_number": 3}]},
        # zero and non-finite momenta, huge and tiny numbers
        {"daq_event_type": "physics_event", "recon_events": [{"scifi_event": {
            "helical_tracks": [track(0, 1, pz=0.0), track(1, 0, pz=-0.0), track(1, -1, pz=float("inf"))],
            "straight_tracks": [track(0, pz=float("nan")), track(1, pz=1e-308)]}}]},
        # references: across events, null, to every kind, escaped tokens
        {"daq_event_type": "physics_event", "recon_events": [
            {"scifi_event": {"spacepoints": [{"tracker": 0, "station": 1, "position": vector(0, 0, 0), "npe": 1.5}],
                             "helical_tracks": [track(0, -1, spacepoints=[ref(first + "spacepoints/0"), None])]}},
            {"scifi_event": {"straight_tracks": [track(1, spacepoints=[ref(first + "spacepoints/0")])],
                             "seeds": [{"tracker": 1, "algorithm": 0, "state_vector": [], "covariance": [],
                                        "pr_track": ref(first + "helical_tracks/0")},
                                       {"tracker": 1, "algorithm": 1, "state_vector": [1.0],
                                        "covariance": [[2.0]], "pr_track": None}]}}]},
        # unknown members at every level, with odd names and values
        {"daq_event_type": "physics_event", "run_number": 2147483647, "spill_number": -2147483648,
         "a/b~c": {"$ref": 1}, "": [None, True, 1e300, "\u00e9\u2603"], "errors": {"MapX": [{"message": "m"}]},
         "recon_events": [{"part_event_number": 0, "x": {}, "scifi_event": {
             "digits": [], "helical_tracks": [dict(track(0, 1), extra={"deep": [[[]]]})],
             "seeds": [{"tracker": 0, "algorithm": 1, "state_vector": [0.0], "covariance": [[0.0]],
                        "pr_track": ref(first + "helical_tracks/0"), "chi2": 1}]}}]},
    ]
    texts = [json.dumps(document, separators=(",", ":")) for document in documents]
    texts += [
        '{"daq_event_type":"physics_event","recon_events":[{"scifi_event":{"straight_tracks":'
        '[{"tracker":0,"position":{"x":NaN,"y":Infinity,"z":-Infinity},'
        '"momentum":{"x":1,"y":2,"z":0}}]}}]}',
        '/* comment */ {"run_number": 7 // line comment\n}',
        '{"run_number":1,"run_number":2}',
        '{"daq_event_type":"physics_event","recon_events":[{"scifi_event":{"helical_tracks":'
        '[{"tracker":0,"charge":1,"position":{"x":1,"y":2,"z":3},"momentum":{"x":4,"y":5,"z":6}}],'
        '"seeds":[{"tracker":0,"algorithm":1,"state_vector":[],"covariance":[],'
        '"pr_track":{"$ref":"#/recon_events/0/scifi_event/helical_tracks/00"}}]}}]}',
        '[' * 40 + ']' * 40,
        '{"x": "\\ud800"}',
        '{"run_number": 1.0}',
        '{"recon_events": null}',
        # lone surrogates in texts and names, integers past 64 bits, a number without digits
        '{"daq_event_type":"physics_event","a\\udc00":1,"a\\udc01":"\\ud800\\u0041"}',
        '{"recon_events":[{"scifi_event":null,"id":340282366920938463463374607431768211456}]}',
        '{"run_number":18446744073709551616,"spill_number":-9223372036854775809,"x":-}',
        '{"run_number":7.0,"recon_events":[{"part_event_number":-0.0,"scifi_event":{"helical_tracks":'
        '[{"tracker":1e0,"charge":-1.0,"position":{"x":1,"y":2,"z":3},"momentum":{"x":4,"y":5,"z":6}}]}}]}',
    ]
    return texts


def write(target, texts, prefix=lambda index: b""):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name in os.listdir(directory):
        os.remove(os.path.join(directory, name))
    for index, text in enumerate(texts):
        content = prefix(index) + text.encode()
        name = hashlib.sha1(content).hexdigest()[:16]
        with open(os.path.join(directory, name), "wb") as out:
            out.write(content)


def main():
    texts = sample_documents() + awkward_documents()
    write("json_reader", texts)
    write("seeding", texts)
    write("text_reader", texts)
    # error_recovery: a fault plan (its length, then one byte a fault point) before the text
    generator = random.Random(7)

    def plan(index):
        if index >= len(texts):  # bits 6-7: a proxy of the Data read, then the two lying proxies
            kind, which = divmod(index - len(texts), 4)
            return bytes([(kind + 1) << 6 | which << 4])
        length = index % 6
        return bytes([length]) + bytes(generator.randrange(256) for _ in range(length))
    proxied = texts[:4] * 3
    write("error_recovery", texts + proxied, plan)


if __name__ == "__main__":
    main()
