"""The Python module ROOT: class lookup, proxies, ownership and gSystem.Load."""

import copy
import ctypes
import gc
import os
import pathlib
import pickle
import re
import shutil
import struct
import subprocess
import sys
import textwrap

import pytest

import ROOT

KORA_CLASSES = ["Data", "Spill", "JobHeaderData", "JobFooterData",
                "RunHeaderData", "RunFooterData", "ImageData", "ReconEvent", "SciFiEvent",
                "SciFiSpacePoint", "SciFiBasePRTrack", "SciFiHelicalPRTrack",
                "SciFiStraightPRTrack", "SciFiSeed", "ThreeVector"]


def library_path(name):
    """Path of a library of this build: the project's own lie beside the module ROOT (build/python), the
    tests' own in KORA_BINARY_DIR/lib (or build/lib beside build/python)."""
    python_dir = pathlib.Path(ROOT.__file__).resolve().parent
    if (python_dir / name).exists():
        return python_dir / name
    binary_dir = os.environ.get("KORA_BINARY_DIR")
    lib_dir = pathlib.Path(binary_dir) / "lib" if binary_dir else python_dir.parent / "lib"
    return lib_dir / name


def load(name):
    path = library_path(name)
    if not path.exists():
        pytest.skip(f"{path} is not built")
    assert ROOT.gSystem.Load(str(path)) == 0
    return path


@pytest.fixture(scope="module")
def live_counters():
    """Loads the counting test classes; returns a function giving the live count."""
    library = ctypes.CDLL(str(load("libPyRootTestClasses.so")))
    return library.PyRootTest_LiveCounters


@pytest.fixture(scope="module")
def kora():
    load("libKoraCpp.so")
    if "Data" not in dir(ROOT.KORA):
        pytest.skip("libKoraCpp registers no KORA classes yet")
    return ROOT.KORA


# --- gSystem.Load

def test_load_reports_failure_and_success(capfd):
    assert ROOT.gSystem.Load("/nonexistent/libNothing.so") == -1
    assert ROOT.gSystem.Load("") == -1
    assert "Error in <TSystem::Load>" in capfd.readouterr().err
    path = library_path("libRootCore.so")
    assert ROOT.gSystem.Load(path) == 0  # a path-like object, already loaded
    assert ROOT.gSystem.Load(str(path)[:-len(".so")]) == 0  # ".so" is added
    with pytest.raises(TypeError):
        ROOT.gSystem.Load(3)


# --- Classes and namespaces

def test_registered_class_behaves_like_a_class(live_counters):
    counter = ROOT.PyRootTest.Counter
    assert isinstance(counter, type)
    assert counter.__name__ == "Counter"
    assert repr(counter) == "<class 'ROOT.PyRootTest.Counter'>"
    assert counter is ROOT.PyRootTest.Counter
    assert issubclass(counter, ROOT.ObjectProxy)
    assert "Counter" in dir(ROOT.PyRootTest) and "Nested" in dir(ROOT.PyRootTest)
    thing = ROOT.PyRootTest.Nested.Thing()
    assert thing.Class_Name() == "PyRootTest::Nested::Thing"
    assert type(thing).__qualname__ == "PyRootTest.Nested.Thing"


@pytest.mark.parametrize("lookup, error, name", [
    (lambda: ROOT.KORA.NoSuchClass, AttributeError, "KORA::NoSuchClass"),
    (lambda: ROOT.NoSuchNamespace, AttributeError, "NoSuchNamespace"),
    (lambda: ROOT.MakeNullPointer("KORA::NoSuchClass"), TypeError, "KORA::NoSuchClass"),
    (lambda: ROOT.MakeNullPointer("kora::data"), TypeError, "kora::data"),
    (lambda: ROOT.MakeNullPointer(42), TypeError, "int"),
    (lambda: ROOT.MakeNullPointer(dict), TypeError, "type"),
    (lambda: ROOT.ObjectProxy(), TypeError, "ROOT.ObjectProxy"),
])
def test_unknown_classes_raise_errors_naming_them(lookup, error, name):
    with pytest.raises(error, match=name):
        lookup()


def test_proxies_cannot_be_made_around_arbitrary_addresses(live_counters):
    with pytest.raises(TypeError, match="takes no arguments"):
        ROOT.PyRootTest.Counter(0x1234)
    for helper_type in (type(ROOT.KORA), type(ROOT.gSystem)):
        with pytest.raises(TypeError):
            helper_type()
    assert live_counters() == 0


# --- Proxies

def test_proxy_identity_truth_and_repr(live_counters):
    counter_class = ROOT.PyRootTest.Counter
    first, second = counter_class(), counter_class()
    null, other_null = ROOT.MakeNullPointer("PyRootTest::Counter"), ROOT.MakeNullPointer(counter_class)
    thing_null = ROOT.MakeNullPointer("PyRootTest::Nested::Thing")

    assert all(isinstance(p, counter_class) for p in (first, second, null))
    assert first and not null
    assert null.Class_Name() == "PyRootTest::Counter"
    assert first != second and first == first
    assert null == other_null and hash(null) == hash(other_null)
    assert null != thing_null  # same address, another class
    assert first != "PyRootTest::Counter"
    assert repr(null) == "<ROOT.PyRootTest::Counter object (null)>"
    assert re.fullmatch(r"<ROOT\.PyRootTest::Counter object at 0x[0-9a-f]+>", repr(first))
    assert repr(first) != repr(second)


def test_copy_and_pickle_are_refused(live_counters):
    proxy = ROOT.PyRootTest.Counter()
    for duplicate in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match="cannot be copied or pickled"):
            duplicate(proxy)
    del proxy
    assert live_counters() == 0


def test_objects_made_by_python_are_freed_with_their_proxy(live_counters):
    counter_class = ROOT.PyRootTest.Counter
    proxies = [counter_class() for _ in range(100)]
    assert live_counters() == 100
    nulls = [ROOT.MakeNullPointer(counter_class) for _ in range(100)]
    assert live_counters() == 100
    del proxies, nulls
    assert live_counters() == 0
    for _ in range(10000):
        counter_class()
    assert live_counters() == 0


def test_python_subclass_makes_and_frees_registered_objects(live_counters):
    class Tagged(ROOT.PyRootTest.Counter):
        pass

    tagged = Tagged()
    tagged.tag = "kept in the subclass's __dict__"
    assert tagged.Class_Name() == "PyRootTest::Counter"
    assert ROOT.MakeNullPointer(Tagged).Class_Name() == "PyRootTest::Counter"
    assert live_counters() == 1
    del tagged
    assert live_counters() == 0


@pytest.mark.parametrize("name", [f"KORA::{name}" for name in KORA_CLASSES] + ["TMatrixD", "TVector3"])
def test_repr_names_the_class_and_says_whether_it_is_null(kora, name):
    klass = ROOT.MakeNullPointer(name).__class__
    made = klass()
    assert repr(made) == "<ROOT.%s object at 0x%x>" % (name, ROOT.addressof(made))
    assert repr(ROOT.MakeNullPointer(name)) == f"<ROOT.{name} object (null)>"


@pytest.fixture(scope="module")
def live_holders():
    """Loads the test classes; returns a function giving the number of live PyRootTest::MatrixHolder."""
    library = ctypes.CDLL(str(load("libPyRootTestClasses.so")))
    return library.PyRootTest_LiveMatrixHolders


def test_a_matrix_inside_an_object_is_read_only_and_its_buffer_keeps_the_object_alive(live_holders):
    holder = ROOT.PyRootTest.MatrixHolder()
    matrix = holder.GetMatrix()  # a proxy of the holder's own member, not a copy
    assert re.fullmatch(r"<ROOT\.TMatrixD object at 0x[0-9a-f]+>", repr(matrix))
    assert re.fullmatch(r"<ROOT\.TMatrixDRow object: row 1 of <ROOT\.TMatrixD object at 0x[0-9a-f]+>>",
                        repr(matrix[1]))
    view = memoryview(matrix)
    assert (view.readonly, view.format, view.shape, view.strides) == (True, "d", (2, 3), (24, 8))
    with pytest.raises(TypeError, match="read-only"):
        matrix[0][0] = 1.0
    with pytest.raises(TypeError, match="read-write"):  # the writable buffer it asks for is refused
        struct.pack_into("d", matrix, 0, 1.0)
    row = matrix[1]
    del holder, matrix
    gc.collect()
    assert live_holders() == 1  # the view and the row each hold it
    assert view.tolist() == [[0.0, 1.0, 2.0], [10.0, 11.0, 12.0]] and list(row) == [10.0, 11.0, 12.0]
    del view
    gc.collect()
    assert live_holders() == 1
    del row
    assert live_holders() == 0


def test_a_row_kept_by_what_holds_its_matrix_is_collected(live_holders):
    class Keeping(ROOT.PyRootTest.MatrixHolder):
        pass

    holder = Keeping()
    holder.row = holder.GetMatrix()[1]  # a cycle: the holder's __dict__, the row, the matrix, the holder
    del holder
    gc.collect()
    assert live_holders() == 0


# --- The KORA classes of libKoraCpp

@pytest.mark.parametrize("name", KORA_CLASSES)
def test_kora_classes(kora, name):
    klass = getattr(kora, name)
    proxy = klass()
    assert isinstance(proxy, ROOT.ObjectProxy) and isinstance(proxy, klass)
    assert proxy.Class_Name() == f"KORA::{name}"
    assert proxy
    null = ROOT.MakeNullPointer(f"KORA::{name}")
    assert not null and isinstance(null, klass)
    assert null.Class_Name() == f"KORA::{name}"


# --- The library map: the first use of a class or namespace loads its library

LOADED_FROM = """
    def loaded_from():
        with open("/proc/self/maps") as maps:
            return sorted({line.split()[-1] for line in maps if line.rstrip().endswith("/libKoraCpp.so")})
"""


def run_fresh(code, pythonpath, cwd=None):
    """Runs `code` in a fresh interpreter that imports ROOT from `pythonpath`, with loaded_from()
    giving the paths libKoraCpp is mapped from; its standard output."""
    environment = dict(os.environ, PYTHONPATH=str(pythonpath))
    code = textwrap.dedent(LOADED_FROM) + textwrap.dedent(code)
    completed = subprocess.run([sys.executable, "-c", code], capture_output=True,
                               text=True, env=environment, cwd=cwd, timeout=120)
    assert completed.returncode == 0, completed.stderr[-2000:]
    return completed.stdout


@pytest.mark.parametrize("first_use", [
    "ROOT.KORA.Data().Class_Name()",
    "ROOT.KORA.ImageData.__name__",
    "'Spill' in dir(ROOT.KORA)",
    "ROOT.MakeNullPointer('KORA::RunFooterData').Class_Name()",
])
def test_first_use_of_the_namespace_loads_libkoracpp(first_use):
    output = run_fresh(f"""
        import ROOT
        assert loaded_from() == [], "libKoraCpp is loaded before it is used"
        print(repr({first_use}))
        assert loaded_from() != []
        print(ROOT.KORA.JobHeaderData().Class_Name())
    """, pathlib.Path(ROOT.__file__).parent)
    first, second = output.splitlines()
    assert first not in ("False", "None") and second == "KORA::JobHeaderData"


def test_library_map_is_read_beside_the_module_wherever_the_tree_lies(tmp_path):
    """A copy of the module ROOT and the libraries, elsewhere: the copy's map loads the copy's library;
    a map naming a library that cannot be loaded gives ImportError naming it."""
    module = pathlib.Path(ROOT.__file__).resolve()
    lib_dir = library_path("libKoraCpp.so").parent
    for name in ("libRootCore.so", "libKoraCpp.so", "libKoraCpp.rootmap"):
        if not (lib_dir / name).exists():
            pytest.skip(f"{lib_dir / name} is not built")
    (tmp_path / "python").mkdir()
    (tmp_path / "lib").mkdir()
    shutil.copy(module, tmp_path / "python" / module.name)
    for name in ("libRootCore.so", "libKoraCpp.so", "libKoraCpp.rootmap"):
        shutil.copy(lib_dir / name, tmp_path / "lib" / name)
    (tmp_path / "lib" / "broken.rootmap").write_text("[ libMissing.so ]\nclass Broken::Thing\n")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()

    output = run_fresh("""
        import ROOT
        print(ROOT.KORA.Data().Class_Name())
        print(*loaded_from())
        try:
            ROOT.KORA.NoSuchClass
        except AttributeError as error:
            print("AttributeError", error)
        try:
            ROOT.Broken.Thing
        except ImportError as error:
            print("ImportError", error)
    """, pathlib.Path("..") / "python", cwd=elsewhere)
    name, loaded, missing, broken = output.splitlines()
    assert name == "KORA::Data"
    assert loaded == str(tmp_path / "lib" / "libKoraCpp.so")
    assert missing.startswith("AttributeError") and "KORA::NoSuchClass" in missing
    assert broken.startswith("ImportError") and str(tmp_path / "lib" / "libMissing.so") in broken
