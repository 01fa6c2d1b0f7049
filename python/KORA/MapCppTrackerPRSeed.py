"""The tracker seeding map module as a submodule of the package, the same class that
``from KORA import MapCppTrackerPRSeed`` gives::

    import KORA.MapCppTrackerPRSeed
    mapper = KORA.MapCppTrackerPRSeed()
    mapper.birth("{}")

The class lives in the extension module ``_MapCppTrackerPRSeed`` (its ``__module__``, by which it pickles). This
module puts the class in its own place in ``sys.modules``, so that the import machinery binds the class, not a
module, as the package's attribute: both forms give the class, whichever comes first.
"""

import sys

from _MapCppTrackerPRSeed import MapCppTrackerPRSeed

__all__ = ["MapCppTrackerPRSeed"]

sys.modules[__name__] = MapCppTrackerPRSeed
