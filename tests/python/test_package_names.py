"""What the package KORA offers by name: its version, the one kora-seed prints, and the tracker seeding module,
the same class under both import forms in whichever order they come."""

import re

import pytest

import KORA

from conftest import ROOT, pipeline
from spill_cases import run_python


def test_the_version_is_the_projects_and_the_one_kora_seed_prints():
    project = re.search(r"^project\(\S+ VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text(), re.M).group(1)
    assert KORA.__version__ == project
    completed = pipeline("--version")
    assert (completed.returncode, completed.stdout.decode()) == (0, f"MapCppTrackerPRSeed {KORA.__version__}\n")


# Each imports the class as `found` and binds `KORA`.
IMPORTS = {
    "import KORA.X, then from KORA import X": "import KORA.MapCppTrackerPRSeed\n"
                                             "from KORA import MapCppTrackerPRSeed as found\n",
    "from KORA import X, then import KORA.X": "from KORA import MapCppTrackerPRSeed as found\n"
                                             "import KORA.MapCppTrackerPRSeed\n",
    "import KORA.X as found": "import KORA.MapCppTrackerPRSeed as found\nimport KORA\n",
    "importlib": "import importlib, KORA\nfound = importlib.import_module('KORA.MapCppTrackerPRSeed')\n",
}
SAME_CLASS = """
import pickle, sys
import _MapCppTrackerPRSeed
native = _MapCppTrackerPRSeed.MapCppTrackerPRSeed
assert found is native and KORA.MapCppTrackerPRSeed is native, (found, KORA.MapCppTrackerPRSeed)
assert sys.modules["KORA.MapCppTrackerPRSeed"] is native
assert pickle.loads(pickle.dumps(native)) is native
mapper = KORA.MapCppTrackerPRSeed()
mapper.birth("{}")
print(mapper.process({"daq_event_type": "end_of_run"}).Class_Name())
mapper.death()
"""


@pytest.mark.parametrize("form", IMPORTS)
def test_both_import_forms_give_the_extensions_class(form):
    child = run_python(IMPORTS[form] + SAME_CLASS)
    assert (child.returncode, child.stdout) == (0, "KORA::Data\n"), child.stderr
