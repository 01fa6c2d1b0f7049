"""The install and the copies users make of the build: `cmake --install` into a temporary prefix, the command
kora-seed run from another directory without PYTHONPATH, the prefix moved, a copy of build/python, and a CMake
project built against the install with find_package(KORA)."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("KORA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("KORA_BINARY_DIR", SOURCE / "build"))
CMAKE = os.environ.get("KORA_CMAKE_COMMAND", "cmake")
SPILLS = 40  # of the sample run: physics spills and others, some without recon events


def cache_value(name):
    match = re.search(rf"^{name}:[A-Z]+=(.*)$", (BUILD / "CMakeCache.txt").read_text(), re.MULTILINE)
    return match.group(1) if match else None


if cache_value("KORA_SANITIZE") == "ON":
    pytest.skip("a sanitized build runs only with its runtimes preloaded", allow_module_level=True)

VERSION = cache_value("CMAKE_PROJECT_VERSION")


def clean_environment():
    """The environment of a user's shell: nothing that points at this build."""
    return {name: value for name, value in os.environ.items()
            if name not in ("PYTHONPATH", "KORA_SOURCE_DIR", "KORA_BINARY_DIR", "PYTHONHOME")}


def run(command, cwd, env=None, timeout=300):
    completed = subprocess.run([str(part) for part in command], cwd=cwd, env=env or clean_environment(),
                               capture_output=True, timeout=timeout)
    assert completed.returncode == 0, (command, completed.stderr.decode()[-3000:])
    return completed


def install(prefix):
    run([CMAKE, "--install", BUILD, "--prefix", prefix], cwd=BUILD)
    return prefix


@pytest.fixture(scope="module")
def small_run(tmp_path_factory):
    """The first spills of the sample run, and what the build's own pipeline makes of them."""
    directory = tmp_path_factory.mktemp("run")
    with gzip.open(SOURCE / "data" / "sample_run.jsonl.gz", "rt") as sample:
        lines = [next(sample) for _ in range(SPILLS)]
    path = directory / "small.jsonl"
    path.write_text("".join(lines))
    env = dict(clean_environment(), PYTHONPATH=str(BUILD / "python"))
    expected = run([sys.executable, "-m", "KORA.pipeline", path, "--no-progress"], cwd=directory, env=env)
    assert expected.stdout.count(b"\n") == SPILLS and b'"seeds"' in expected.stdout
    return path, expected.stdout


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    return install(tmp_path_factory.mktemp("install") / "prefix")


@pytest.fixture(scope="module")
def moved_prefix(tmp_path_factory):
    """An install whose prefix was renamed after the install."""
    base = tmp_path_factory.mktemp("moved")
    return install(base / "prefix").rename(base / "elsewhere")


@pytest.fixture
def elsewhere(tmp_path):
    """A working directory that is neither the source, the build nor the install."""
    directory = tmp_path / "work"
    directory.mkdir()
    return directory


@pytest.mark.parametrize("path", [
    "bin/kora-seed",
    "lib/libKoraCpp.so", "lib/libRootCore.so", "lib/libKoraCpp.rootmap", "lib/libKoraModuleFrame.so",
    "lib/cmake/KORA/KORAConfig.cmake", "lib/cmake/KORA/KORAConfigVersion.cmake",
    "lib/cmake/KORA/KoraMapModule.cmake",
    "include/framework/interfaces/DataStructure/Data.hh", "include/framework/api/Exception.hh",
    "include/framework/api/MapBase.hh", "include/framework/api/PyWrapMapBase.hh",
    "include/root/TObject.h",
    "python/KORA/__init__.py", "python/KORA/pipeline.py", "python/KORA/_version.py",
    "share/man/man1/kora-seed.1",
])
def test_install_puts_each_part_in_its_place(prefix, path):
    assert (prefix / path).is_file()


def test_install_has_the_modules_and_no_absolute_runpath(prefix):
    modules = sorted(path.name.split(".")[0] for path in (prefix / "python").rglob("*.so"))
    assert modules == ["ROOT", "_MapCppTrackerPRSeed", "_converter", "_process"]
    for library in [*(prefix / "python").rglob("*.so"), *(prefix / "lib").glob("*.so")]:
        dynamic = run(["readelf", "-d", library], cwd=prefix).stdout.decode()
        for runpath in re.findall(r"R(?:UN)?PATH.*\[(.*)\]", dynamic):
            assert all(entry.startswith("$ORIGIN") for entry in runpath.split(":")), (library, runpath)


@pytest.mark.parametrize("which", ["prefix", "moved_prefix"])
def test_command_seeds_from_another_directory_without_pythonpath(request, which, small_run, elsewhere):
    """The installed command, run where the user is, gives what the build's pipeline gives; so does the same
    install after its prefix was moved."""
    root = request.getfixturevalue(which)
    path, expected = small_run
    completed = run([root / "bin" / "kora-seed", path, "-o", "seeded.jsonl", "--no-progress"], cwd=elsewhere)
    assert (elsewhere / "seeded.jsonl").read_bytes() == expected
    assert re.search(rb"^seeds written +[1-9]", completed.stderr, re.MULTILINE)


def test_command_runs_with_the_interpreter_of_the_build(prefix):
    first_line = (prefix / "bin" / "kora-seed").read_text().splitlines()[0]
    assert first_line == "#!" + cache_value("Python3_EXECUTABLE")


def test_version_is_the_projects(prefix, elsewhere):
    assert VERSION and re.fullmatch(r"\d+\.\d+\.\d+", VERSION)
    completed = run([prefix / "bin" / "kora-seed", "--version"], cwd=elsewhere)
    assert completed.stdout.decode().split() == ["MapCppTrackerPRSeed", VERSION]


def test_man_page_is_the_help_of_the_command(prefix, elsewhere):
    """man -l shows the installed page: the command's name, its version, its options and exit statuses, and no
    count of the building machine's CPUs."""
    if shutil.which("man") is None:
        pytest.skip("no man here")
    page = run(["man", "-l", prefix / "share/man/man1/kora-seed.1"], cwd=elsewhere,
               env=dict(clean_environment(), MANWIDTH="200", MAN_KEEP_FORMATTING="")).stdout.decode()
    text = " ".join(page.split())
    assert re.match(r"KORA-SEED\(1\) .* NAME kora-seed - seed the PR tracks", text), text[:300]
    assert "SYNOPSIS kora-seed [-h] [-o OUTPUT]" in text and "MapCppTrackerPRSeed %s" % VERSION in text
    for option in ("--summary-json FILE", "--resume", "--check", "--scheduler ADDRESS"):
        assert option in text
    for status in ("0 the run was processed", "3 with --check", "128+N stopped by signal N"):
        assert status in text
    assert "EXAMPLES kora-seed run.jsonl.gz" in text
    assert not re.search(r"here \d+", text)


# Imports the project from sys.path[0], seeds a spill, uses a class through the module ROOT (its library map
# loads libKoraCpp), and prints the files the project's libraries were mapped from.
USE_THE_PROJECT = textwrap.dedent("""
    import json, sys
    sys.path.insert(0, sys.argv[1])
    import ROOT
    from KORA import MapCppTrackerPRSeed, converter
    print(ROOT.KORA.JobHeaderData().Class_Name())
    mapper = MapCppTrackerPRSeed()
    mapper.birth("{}")
    spill = converter.to_dict(mapper.process(open(sys.argv[2]).readline()))
    mapper.death()
    print(sorted(spill))
    with open("/proc/self/maps") as maps:
        print(*sorted({line.split()[-1] for line in maps
                       if line.rstrip().endswith(("libKoraCpp.so", "libRootCore.so"))}))
""")


def use_the_project(python_dir, small_run, cwd):
    path, _ = small_run
    lines = run([sys.executable, "-c", USE_THE_PROJECT, python_dir, path], cwd=cwd).stdout.decode().splitlines()
    name, members, libraries = lines[-3:]
    assert name == "KORA::JobHeaderData" and "spill_number" in members
    return libraries.split()


def test_moved_install_uses_its_own_libraries(moved_prefix, small_run, elsewhere):
    assert use_the_project(moved_prefix / "python", small_run, elsewhere) == [
        str(moved_prefix / "lib" / "libKoraCpp.so"), str(moved_prefix / "lib" / "libRootCore.so")]


def test_a_copy_of_build_python_imports_and_runs_on_its_own(tmp_path, small_run, elsewhere):
    """What the Dask section offers the workers: a copy of build/python, elsewhere, is complete."""
    copy = tmp_path / "copy" / "python"
    shutil.copytree(BUILD / "python", copy)
    assert use_the_project(copy, small_run, elsewhere) == [
        str(copy / "libKoraCpp.so"), str(copy / "libRootCore.so")]
    path, expected = small_run
    env = dict(clean_environment(), PYTHONPATH=str(copy))
    completed = run([sys.executable, "-m", "KORA.pipeline", path, "--no-progress"], cwd=elsewhere, env=env)
    assert completed.stdout == expected


CONSUMER_CMAKE = """\
cmake_minimum_required(VERSION 3.25)
project(KoraConsumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(KORA {version} REQUIRED)
add_executable(consumer main.cc)
target_link_libraries(consumer PRIVATE KORA::KoraCpp KORA::RootCore)
"""

CONSUMER_MAIN = """\
#include <iostream>

#include "TVector3.h"
#include "framework/interfaces/DataStructure/Data.hh"
#include "framework/interfaces/DataStructure/Spill.hh"
#include "framework/interfaces/JsonWrapper.hh"

int main() {
  KORA::Data data;
  auto* spill = new KORA::Spill();
  spill->SetRunNumber(7);
  spill->SetDaqEventType("physics_event");
  data.SetSpill(spill);
  const TVector3 position(1, 2, 3);
  const Json::Value document = JsonWrapper::StringToJson("{\\"spill_number\\": 12}");
  std::cout << data.GetSpill()->GetRunNumber() << " " << data.GetSpill()->GetDaqEventType() << " "
            << position.z() << " " << document.get("spill_number", 0).asInt() << std::endl;
}
"""


def test_a_cmake_project_builds_against_the_moved_install(moved_prefix, tmp_path):
    source = tmp_path / "consumer"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(CONSUMER_CMAKE.format(version=VERSION))
    (source / "main.cc").write_text(CONSUMER_MAIN)
    configure = [CMAKE, "-S", source, "-B", tmp_path / "build", f"-DCMAKE_PREFIX_PATH={moved_prefix}"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    if os.environ.get("KORA_CXX_COMPILER"):
        configure.append(f"-DCMAKE_CXX_COMPILER={os.environ['KORA_CXX_COMPILER']}")
    run(configure, cwd=tmp_path)
    run([CMAKE, "--build", tmp_path / "build"], cwd=tmp_path)
    completed = run([tmp_path / "build" / "consumer"], cwd=tmp_path)
    assert completed.stdout.decode().split() == ["7", "physics_event", "3", "12"]
