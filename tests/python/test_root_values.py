"""TMatrixD and TVector3 from Python as a PyROOT user reaches for them: a matrix as rows and elements and as a
numpy array over its own elements, and a vector's magnitudes, angles and unit vector."""

import gc
import gzip
import math

import pytest

import ROOT
from KORA import converter

from conftest import SAMPLE
from spill_cases import physics_spill

KINDS = {"helical": '"helical_tracks":[{', "straight": '"straight_tracks":[{'}


@pytest.fixture(scope="module")
def sample_lines():
    """kind -> the first line of the sample run that holds a track of that kind (so the spill gets such seeds)."""
    found = {}
    with gzip.open(SAMPLE, "rt", encoding="utf-8") as stream:
        for line in stream:
            for kind, marker in KINDS.items():
                if kind not in found and marker in line:
                    found[kind] = line
            if len(found) == len(KINDS):
                return found
    pytest.fail("the sample run holds no seeds of every kind")


def seeds_of(data):
    return [seed for event in data.GetSpill().GetReconEvents() or () if event.GetSciFiEvent()
            for seed in event.GetSciFiEvent().seeds()]


def rows(matrix):
    """The elements read through m(i, j), the accessor that is not under test here."""
    return [[matrix(row, col) for col in range(matrix.GetNcols())] for row in range(matrix.GetNrows())]


# --- numpy

@pytest.mark.parametrize("kind, size", [("helical", 5), ("straight", 4)])
def test_numpy_sees_the_covariance_and_the_state_vector(mapper, sample_lines, kind, size):
    numpy = pytest.importorskip("numpy")
    data = mapper.process(sample_lines[kind])
    documents = [seed for event in converter.to_dict(data)["recon_events"]
                 for seed in (event.get("scifi_event") or {}).get("seeds", [])]
    seeds = seeds_of(data)
    assert len(seeds) == len(documents) > 0
    for seed, document in zip(seeds, documents):
        covariance, state = numpy.asarray(seed.getCovariance()), numpy.asarray(seed.getStateVector())
        assert (covariance.dtype, covariance.shape) == (numpy.float64, (size, size))
        assert (state.dtype, state.shape) == (numpy.float64, (size, 1))
        assert covariance.tolist() == document["covariance"]
        assert state[:, 0].tolist() == document["state_vector"]


def test_the_array_is_the_matrix_itself_and_outlives_every_proxy(mapper):
    numpy = pytest.importorskip("numpy")
    data = mapper.process(physics_spill())
    matrix = seeds_of(data)[0].getCovariance()
    expected = rows(matrix)
    array = numpy.asarray(matrix)
    matrix[1][2] = 7.5  # no copy: a write through the proxy shows in the array, and one in the array in the proxy
    array[2, 1] = -7.5
    assert (array[1, 2], matrix(2, 1)) == (7.5, -7.5)
    expected[1][2], expected[2][1] = 7.5, -7.5
    states = [rows(seed.getStateVector()) for seed in seeds_of(data)]
    arrays = [numpy.asarray(seed.getStateVector()) for seed in seeds_of(data)]  # their proxies are gone at once
    del data, matrix
    gc.collect()
    physics_spill()  # reuse of freed memory would show here, and in the sanitizer build
    assert array.tolist() == expected
    assert [state.tolist() for state in arrays] == states and len(states) == 4


# --- Rows and elements, as PyROOT's m[i][j]

@pytest.fixture
def covariance(mapper):
    """The 4 x 4 covariance of the straight seed of the physics spill: a copy that its proxy owns."""
    return seeds_of(mapper.process(physics_spill()))[2].getCovariance()


def test_rows_elements_and_iteration_agree_with_the_accessor(covariance):
    expected = rows(covariance)
    assert len(covariance) == 4 and [len(row) for row in covariance] == [4] * 4
    assert [list(row) for row in covariance] == expected
    assert [[covariance[i][j] for j in range(4)] for i in range(4)] == expected
    assert memoryview(covariance).tolist() == expected and memoryview(covariance[3]).tolist() == expected[3]
    empty = ROOT.TMatrixD()
    assert (len(empty), list(empty), memoryview(empty).shape) == (0, [], (0, 0))


@pytest.mark.parametrize("index, error", [
    (lambda m: m[-1], IndexError), (lambda m: m[4], IndexError), (lambda m: m[2**70], IndexError),
    (lambda m: m[0][-1], IndexError), (lambda m: m[0][4], IndexError), (lambda m: m[3][-5], IndexError),
    (lambda m: m[1.0], TypeError), (lambda m: m[0:2], TypeError), (lambda m: m["0"], TypeError),
    (lambda m: m[0][None], TypeError),
], ids=["m[-1]", "m[4]", "m[2**70]", "m[0][-1]", "m[0][4]", "m[3][-5]", "m[1.0]", "m[0:2]", "m['0']",
        "m[0][None]"])
def test_an_index_outside_the_matrix_raises(covariance, index, error):
    with pytest.raises(error):
        index(covariance)


def test_index_errors_name_the_index_and_the_matrix(covariance):
    with pytest.raises(IndexError, match=r"^TMatrixD: row -1 outside a 4 x 4 matrix$"):
        covariance[-1]
    with pytest.raises(IndexError, match=r"^TMatrixD: column 4 outside a 4 x 4 matrix$"):
        covariance[0][4]


def test_an_owned_matrix_is_written_through_its_rows(covariance):
    row = covariance[2]
    row[3] = 2  # an int is a number too
    assert covariance(2, 3) == 2.0 and type(covariance(2, 3)) is float
    with pytest.raises(TypeError):
        row[0] = "1"
    with pytest.raises(TypeError):
        del row[0]
    del covariance
    gc.collect()
    assert row[3] == 2.0  # a row keeps its matrix alive


@pytest.mark.parametrize("use", [len, lambda m: m[0], memoryview, list], ids=["len", "m[0]", "memoryview", "list"])
def test_a_null_matrix_raises_reference_error(use):
    with pytest.raises(ReferenceError, match="null pointer of TMatrixD"):
        use(ROOT.MakeNullPointer("TMatrixD"))


def test_numpy_of_a_null_matrix_raises_reference_error():
    numpy = pytest.importorskip("numpy")
    with pytest.raises(ReferenceError):
        numpy.asarray(ROOT.MakeNullPointer("TMatrixD"))


# --- TVector3

FORMULAS = {
    "Mag2": lambda x, y, z: x * x + y * y + z * z,
    "Mag": lambda x, y, z: math.sqrt(x * x + y * y + z * z),
    "Perp2": lambda x, y, z: x * x + y * y,
    "Perp": lambda x, y, z: math.hypot(x, y),
    "Phi": lambda x, y, z: math.atan2(y, x),
    "Theta": lambda x, y, z: math.atan2(math.hypot(x, y), z),
    "CosTheta": lambda x, y, z: z / math.sqrt(x * x + y * y + z * z),
}
NULL_VECTOR = {"Mag2": 0.0, "Mag": 0.0, "Perp2": 0.0, "Perp": 0.0, "Phi": 0.0, "Theta": 0.0, "CosTheta": 1.0}


def momenta(data):
    """The momenta of every track of `data`, as ThreeVector proxies (a TVector3 each)."""
    return [track.momentum() for event in data.GetSpill().GetReconEvents() or () if event.GetSciFiEvent()
            for kind in ("helical_tracks", "straight_tracks") for track in getattr(event.GetSciFiEvent(), kind)()]


@pytest.mark.parametrize("method", sorted(FORMULAS))
def test_vector_methods_follow_their_formulas(mapper, sample_lines, method):
    vectors = momenta(mapper.process(sample_lines["helical"])) + momenta(mapper.process(sample_lines["straight"]))
    vectors += momenta(mapper.process(physics_spill()))
    assert len(vectors) > 10 and any(vector.x() < 0 and vector.y() < 0 for vector in vectors)
    for vector in vectors:
        assert getattr(vector, method)() == pytest.approx(FORMULAS[method](vector.x(), vector.y(), vector.z()),
                                                          rel=1e-14, abs=1e-15), (vector.x(), vector.y(), vector.z())


@pytest.mark.parametrize("make", [ROOT.TVector3, ROOT.KORA.ThreeVector], ids=["TVector3", "ThreeVector"])
def test_the_null_vector_has_roots_conventions(make):
    vector = make()
    assert {method: getattr(vector, method)() for method in NULL_VECTOR} == NULL_VECTOR
    unit = vector.Unit()
    assert type(unit) is ROOT.TVector3 and (unit.x(), unit.y(), unit.z()) == (0.0, 0.0, 0.0)


def test_unit_is_a_new_vector_of_magnitude_one_the_same_way(mapper):
    momentum = momenta(mapper.process(physics_spill()))[0]
    unit = momentum.Unit()
    assert type(unit) is ROOT.TVector3 and unit.Mag() == pytest.approx(1.0, rel=1e-15)
    assert [unit.x(), unit.y(), unit.z()] == pytest.approx([axis / momentum.Mag() for axis in
                                                            (momentum.x(), momentum.y(), momentum.z())], rel=1e-15)
    assert (unit.Phi(), unit.Theta()) == pytest.approx((momentum.Phi(), momentum.Theta()), rel=1e-15)
