"""Python map modules for the tests of kora-run's chains (test_chain.py): each spill's fate depends on the spill
alone, never on what an instance saw before, so that -j N and a cluster give what -j 1 gives."""

import os
import signal

from KORA.converter import to_dict


def _seeds(document):
    return sum(len((event.get("scifi_event") or {}).get("seeds") or ()) for event in document.get("recon_events") or ())


class DoNothing:
    """Hands back the spill it is given."""

    def birth(self, datacards):
        pass

    def process(self, spill):
        return spill

    def death(self):
        pass


class KeepsWhatItIsGiven:
    """Hands back the spill it is given, and keeps it: a module after it must not take what it holds, so each
    spill kept must still read as it did (else ValueError, an error record)."""

    def birth(self, datacards):
        self._kept = []

    def process(self, spill):
        for earlier, text in self._kept[-3:]:
            if to_dict(earlier) != text:
                raise ValueError("a spill kept from before changed under this module")
        self._kept.append((spill, to_dict(spill)))
        return spill

    def death(self):
        self._kept = []


class CountSeeds:
    """Writes the number of seeds the spill holds when it comes, as "seeds_seen", and returns a dict; says so on
    standard output for spill 5."""

    def birth(self, datacards):
        pass

    def process(self, spill):
        document = to_dict(spill)
        document["seeds_seen"] = _seeds(document)
        if document.get("spill_number") == 5:
            print("counted %d seeds" % document["seeds_seen"])
        return document

    def death(self):
        pass


class Unreliable:
    """Fails on the spills whose spill_number is 3, 4 or 5 modulo 7: raises, returns None, returns a text that is
    no JSON; the other spills come back as JSON texts."""

    def birth(self, datacards):
        pass

    def process(self, spill):
        document = to_dict(spill)
        number = document.get("spill_number", 0) % 7
        if number == 3:
            raise ValueError("spill %d: no luck" % document["spill_number"])
        if number == 4:
            return None
        if number == 5:
            return "{not json"
        from KORA.converter import to_json
        return to_json(spill)

    def death(self):
        pass


class RefusesDatacards(DoNothing):
    def birth(self, datacards):
        raise KeyError("wants a datacard")


class FailsAtDeath(DoNothing):
    def death(self):
        raise RuntimeError("cannot close its file")


class StopsTheRun(DoNothing):
    """Sends its process SIGTERM at the spill whose spill_number is $KORA_TEST_STOP_AT, once."""

    def process(self, spill):
        stop_at = os.environ.get("KORA_TEST_STOP_AT")
        if stop_at is not None and to_dict(spill).get("spill_number") == int(stop_at):
            del os.environ["KORA_TEST_STOP_AT"]
            os.kill(os.getpid(), signal.SIGTERM)
        return spill


NOT_A_CLASS = 3
