"""A map module written in Python: the PR tracks of each physics spill, counted.

    from scifi_counts import MapPyTrackCount
    module = MapPyTrackCount()
    module.birth("{}")
    spill = module.process(spill)   # a dict with "scifi_track_counts": {"helical": 3, "straight": 1}
    module.death()
"""

from KORA import converter


class MapPyTrackCount:
    """Writes into each physics spill its number of helical and of straight PR tracks, all SciFi events together,
    as the member "scifi_track_counts". Other spills pass unchanged."""

    def birth(self, datacards):
        """Nothing to read from the datacards (a JSON object text)."""

    def process(self, spill):
        """The spill (any representation: a Data proxy, a dict, a JSON text), as a new dict with its counts."""
        document = converter.to_dict(spill)
        if document.get("daq_event_type") == "physics_event" and document.get("recon_events") is not None:
            events = [recon.get("scifi_event") or {} for recon in document["recon_events"]]
            document["scifi_track_counts"] = {
                "helical": sum(len(event.get("helical_tracks", [])) for event in events),
                "straight": sum(len(event.get("straight_tracks", [])) for event in events)}
        return document

    def death(self):
        """Nothing to deinitialise."""
