"""Fixtures shared by the Python tests."""

import pytest


@pytest.fixture(scope="module")
def mapper():
    """A MapCppTrackerPRSeed after birth("{}"), shared by the tests of one file; its death() after them."""
    from KORA import MapCppTrackerPRSeed

    mapper = MapCppTrackerPRSeed()
    mapper.birth("{}")
    yield mapper
    mapper.death()
