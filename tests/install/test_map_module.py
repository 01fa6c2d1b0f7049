"""A map module of one's own against the install: examples/scifi_counts, copied out of the tree and built with
only find_package(KORA) and kora_add_map_module against an installed (and then moved) prefix, imported from
Python and chained with the seeding module in several orders, by hand and by kora-run, serial and at -j; every
run of a group of chains gives the same spills, byte for byte. And every header a module may include compiles
from the install on its own."""

import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

from test_install import CMAKE, SOURCE, VERSION, clean_environment, install, run

EXAMPLE = SOURCE / "examples" / "scifi_counts"
SAMPLE = SOURCE / "data" / "sample_run.jsonl.gz"

SEEDING = "KORA.MapCppTrackerPRSeed"
COUNT_POINTS = "scifi_counts.MapCppSciFiSpacePointCount"  # C++
COUNT_TRACKS = "scifi_counts.MapPyTrackCount"  # Python

# Each group: chains of the same modules in other orders, which must all give the group's spills.
GROUPS = {
    "seeding and a C++ module": [[SEEDING, COUNT_POINTS], [COUNT_POINTS, SEEDING]],
    "with a Python module": [[SEEDING, COUNT_TRACKS, COUNT_POINTS], [COUNT_TRACKS, COUNT_POINTS, SEEDING]],
}

# Runs the modules named on the command line (a dotted name: module, then class) over the spills of a file,
# each spill through every module in turn, birth first and death last, and writes each result's JSON text as
# a line of the output, as a run's output holds it.
CHAIN_BY_HAND = textwrap.dedent("""
    import gzip, importlib, sys
    from KORA import converter
    run_path, output_path, datacards, *names = sys.argv[1:]
    modules = [getattr(importlib.import_module(name.rpartition(".")[0]), name.rpartition(".")[2])()
               for name in names]
    for module in modules:
        module.birth(datacards)
    with gzip.open(run_path, "rt") as spills, open(output_path, "w") as output:
        for spill in spills:
            for module in modules:
                spill = module.process(spill)
            output.write(converter.to_json(spill) + "\\n")
    for module in modules:
        module.death()
""")


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """An install whose prefix was moved after the install."""
    base = tmp_path_factory.mktemp("module-install")
    return install(base / "prefix").rename(base / "moved")


def configure(source, build, prefix, *options):
    """Configures the CMake project `source` into `build` against the install `prefix`, as a user would."""
    command = [CMAKE, "-S", source, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}", *options]
    if shutil.which("ninja"):
        command += ["-G", "Ninja"]
    if os.environ.get("KORA_CXX_COMPILER"):
        command.append(f"-DCMAKE_CXX_COMPILER={os.environ['KORA_CXX_COMPILER']}")
    run(command, cwd=source.parent)


def build_example(base, prefix, *options):
    """The example's build directory, built from a copy of its sources in `base`."""
    source = base / "scifi_counts"
    shutil.copytree(EXAMPLE, source)
    configure(source, base / "build", prefix, *options)
    run([CMAKE, "--build", base / "build"], cwd=base)
    return base / "build"


@pytest.fixture(scope="module")
def example(prefix, tmp_path_factory):
    """The example's python/ directory in its build (the package scifi_counts)."""
    return build_example(tmp_path_factory.mktemp("example"), prefix) / "python"


@pytest.fixture(scope="module")
def prefix_with_the_example(tmp_path_factory):
    """An install with the example installed into it (python/scifi_counts), then moved."""
    base = tmp_path_factory.mktemp("example-installed")
    kora = install(base / "prefix")
    build = build_example(base, kora, f"-DCMAKE_INSTALL_PREFIX={kora}")
    run([CMAKE, "--install", build], cwd=base)
    return kora.rename(base / "moved")


def chain_by_hand(prefix, example, modules, output, datacards="{}"):
    """The run's spills through `modules`, driven from Python with the install's package and the example's
    directory `example` (None: the install alone); the output's bytes."""
    env = dict(clean_environment(), PYTHONPATH=os.pathsep.join(str(path) for path in (prefix / "python", example)
                                                               if path is not None))
    run([sys.executable, "-c", CHAIN_BY_HAND, SAMPLE, output, datacards, *modules], cwd=output.parent, env=env)
    return output.read_bytes()


def kora_run(prefix, example, modules, output, jobs):
    """The same chain run by the installed kora-run at -j `jobs`, the example found on PYTHONPATH (None: in the
    install)."""
    command = prefix / "bin" / "kora-run"
    module_options = [option for module in modules for option in ("--module", module)]
    env = clean_environment() if example is None else dict(clean_environment(), PYTHONPATH=str(example))
    run([command, SAMPLE, "-o", output, "--no-progress", "-j", jobs, *module_options], cwd=output.parent, env=env)
    return output.read_bytes()


RUNNERS = {
    "by hand": chain_by_hand,
    "kora-run": lambda *args: kora_run(*args, jobs=1),
    "kora-run -j 3": lambda *args: kora_run(*args, jobs=3),
}


@pytest.fixture(scope="module")
def group_spills(prefix, example, tmp_path_factory):
    """Each group's spills: its first chain's, by hand."""
    directory = tmp_path_factory.mktemp("reference")
    return {group: chain_by_hand(prefix, example, chains[0], directory / f"{index}.jsonl")
            for index, (group, chains) in enumerate(GROUPS.items())}


@pytest.mark.parametrize("runner", RUNNERS)
@pytest.mark.parametrize("group, chain", [(group, chain) for group, chains in GROUPS.items() for chain in chains],
                         ids=lambda value: ",".join(name.rpartition(".")[2] for name in value)
                         if isinstance(value, list) else value)
def test_every_order_and_run_of_a_chain_gives_the_same_spills(prefix, example, group_spills, tmp_path,
                                                              group, chain, runner):
    output = RUNNERS[runner](prefix, example, chain, tmp_path / "chained.jsonl")
    assert output == group_spills[group]


@pytest.mark.parametrize("runner", RUNNERS)
def test_installed_into_the_prefix_the_modules_run_from_it_moved(prefix_with_the_example, group_spills, tmp_path,
                                                                 runner):
    """Installed into the install's python/, the example is found there alone, and moves with the prefix."""
    group = "with a Python module"
    output = RUNNERS[runner](prefix_with_the_example, None, GROUPS[group][-1], tmp_path / "chained.jsonl")
    assert output == group_spills[group]


def counted_spacepoints(scifi_event, min_npe=0):
    """What MapCppSciFiSpacePointCount writes for `scifi_event` (a dict)."""
    counts = {}
    for point in scifi_event.get("spacepoints", []):
        if point.get("npe", 0) >= min_npe:
            tracker = str(point.get("tracker", 0))
            counts[tracker] = counts.get(tracker, 0) + 1
    return counts


def test_the_modules_add_their_counts_and_change_nothing_else(prefix, example, group_spills, tmp_path):
    """Each chained spill is the seeded spill plus the modules' counts, which are those of the input spill."""
    seeded = chain_by_hand(prefix, example, [SEEDING], tmp_path / "seeded.jsonl").decode().splitlines()
    with gzip.open(SAMPLE, "rt") as sample:
        inputs = [json.loads(line) for line in sample]
    chained = group_spills["with a Python module"].decode().splitlines()
    assert len(chained) == len(seeded) == len(inputs)
    counted_events = 0
    for given, seeded_line, chained_line in zip(inputs, seeded, chained):
        spill = json.loads(chained_line)
        physics = given["daq_event_type"] == "physics_event" and "recon_events" in given
        events = [(recon["scifi_event"], given_recon["scifi_event"])
                  for recon, given_recon in zip(spill.get("recon_events", []), given.get("recon_events", []))
                  if "scifi_event" in recon]
        if physics:
            tracks = spill.pop("scifi_track_counts")
            assert tracks == {kind: sum(len(given_event[f"{kind}_tracks"]) for _, given_event in events)
                              for kind in ("helical", "straight")}
            for event, given_event in events:
                assert event.pop("spacepoint_counts") == counted_spacepoints(given_event)
                counted_events += 1
        assert spill == json.loads(seeded_line)
    assert counted_events > 100
    assert b'"spacepoint_counts":{"0":' in group_spills["seeding and a C++ module"]


# The C++ module's Python face: its datacard, a refused datacard, and a failure recorded under its own name.
USE_THE_MODULE = textwrap.dedent("""
    import json, sys
    from scifi_counts import MapCppSciFiSpacePointCount
    from KORA import converter
    module = MapCppSciFiSpacePointCount()
    print(sys.modules["scifi_counts._MapCppSciFiSpacePointCount"].__name__, type(module).__name__)
    try:
        module.birth('{"spacepoint_min_npe": "many"}')
    except ValueError as error:
        print("refused:", error)
    module.birth(sys.argv[2])
    spill = converter.to_dict(module.process(open(sys.argv[1]).readline()))
    print(json.dumps([recon["scifi_event"].get("spacepoint_counts") if "scifi_event" in recon else None
                      for recon in spill["recon_events"]]))
    print(json.dumps(converter.to_dict(module.process("not a spill"))["errors"]))
    module.death()
""")


def test_the_module_reads_its_datacard_and_records_its_failures(prefix, example, tmp_path):
    with gzip.open(SAMPLE, "rt") as sample:
        physics = next(line for line in sample if '"physics_event"' in line and '"recon_events"' in line)
    (tmp_path / "spill.json").write_text(physics)
    min_npe = 10.0
    env = dict(clean_environment(), PYTHONPATH=os.pathsep.join([str(prefix / "python"), str(example)]))
    lines = run([sys.executable, "-c", USE_THE_MODULE, tmp_path / "spill.json",
                 json.dumps({"spacepoint_min_npe": min_npe})], cwd=tmp_path, env=env).stdout.decode().splitlines()
    assert lines[0] == "scifi_counts._MapCppSciFiSpacePointCount MapCppSciFiSpacePointCount"
    assert lines[1] == "refused: the datacard spacepoint_min_npe is not a number"
    given = json.loads(physics)["recon_events"]

    def counts(threshold):
        return [counted_spacepoints(recon["scifi_event"], threshold) if "scifi_event" in recon else None
                for recon in given]
    assert json.loads(lines[2]) == counts(min_npe) != counts(0)
    assert list(json.loads(lines[3])) == ["MapCppSciFiSpacePointCount"]


def runpath(module):
    (entries,) = re.findall(r"RUNPATH.*\[(.*)\]", run(["readelf", "-d", module], cwd=module.parent).stdout.decode())
    return entries.split(":")


def test_the_module_finds_the_install_through_origin_alone(example, prefix_with_the_example):
    """Built, the module has the interpreter's suffix and finds the libraries relative to itself; installed into
    the prefix, only from where it is there."""
    name = "_MapCppSciFiSpacePointCount" + sysconfig.get_config_var("EXT_SUFFIX")
    built = example / "scifi_counts" / name
    assert all(entry.startswith("$ORIGIN/") for entry in runpath(built)), runpath(built)
    assert b"libKoraModuleFrame.so" in run(["readelf", "-d", built], cwd=example).stdout
    assert runpath(prefix_with_the_example / "python" / "scifi_counts" / name) == ["$ORIGIN/../../lib"]


MODULE_WITHOUT_INIT = """\
cmake_minimum_required(VERSION 3.25)
project(NoInit LANGUAGES CXX)
find_package(KORA {version} REQUIRED)
kora_add_map_module(MapCppNothing SOURCES Nothing.cc)
"""


def test_a_module_without_its_init_function_fails_the_link_naming_it(prefix, tmp_path):
    source = tmp_path / "noinit"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(MODULE_WITHOUT_INIT.format(version=VERSION))
    (source / "Nothing.cc").write_text('#include "framework/api/MapBase.hh"\n')
    configure(source, tmp_path / "build", prefix)
    completed = subprocess.run([CMAKE, "--build", str(tmp_path / "build")], cwd=tmp_path, env=clean_environment(),
                               capture_output=True, timeout=300)
    assert completed.returncode != 0
    assert b"PyInit__MapCppNothing" in completed.stdout + completed.stderr


EVERY_HEADER = """\
cmake_minimum_required(VERSION 3.25)
project(EveryHeader LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(KORA {version} REQUIRED)
file(GLOB sources *.cc)
add_library(every_header OBJECT ${{sources}})
target_link_libraries(every_header PRIVATE KORA::ModuleFrame)
"""


def test_every_installed_framework_header_compiles_on_its_own(prefix, tmp_path):
    """What a module may include is installed, each header with everything it includes, at its own path."""
    source = tmp_path / "headers"
    source.mkdir()
    headers = sorted(path.relative_to(prefix / "include") for path in (prefix / "include" / "framework").rglob("*.hh"))
    assert len(headers) > 40 and Path("framework/api/MapBase.hh") in headers
    for index, header in enumerate(headers):
        (source / f"include_{index}.cc").write_text(f'#include "{header}"\n')
    (source / "CMakeLists.txt").write_text(EVERY_HEADER.format(version=VERSION))
    configure(source, tmp_path / "build", prefix)
    run([CMAKE, "--build", tmp_path / "build"], cwd=tmp_path)
