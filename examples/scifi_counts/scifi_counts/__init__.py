"""Two map modules of one's own for KORA's pipeline.

    kora-run RUN -o OUT --module KORA.MapCppTrackerPRSeed \\
        --module scifi_counts.MapCppSciFiSpacePointCount --module scifi_counts.MapPyTrackCount

``MapCppSciFiSpacePointCount`` is a C++ map module (the extension ``_MapCppSciFiSpacePointCount`` beside this
file); ``MapPyTrackCount`` is a map module written in Python.
"""

from scifi_counts._MapCppSciFiSpacePointCount import MapCppSciFiSpacePointCount
from scifi_counts.track_count import MapPyTrackCount

__all__ = ["MapCppSciFiSpacePointCount", "MapPyTrackCount"]
