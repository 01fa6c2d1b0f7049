"""The value axes of the plot's histograms: their range, scale and bins, for any finite values, from subnormal
ones to those next to the largest double, all the same or spread over the whole range of doubles."""

import math

import numpy

__all__ = ["Binning", "binning"]

# Values beyond this magnitude are drawn divided by a power of ten, and those below its inverse multiplied by
# one: no span, bin edge or tick then overflows (matplotlib's tick finder does near 1e308), and matplotlib does
# not take an axis of tiny values for a single point.
LARGEST_DRAWN = 1e100
SMALLEST_DRAWN = 1 / LARGEST_DRAWN
# Values that differ by less than this fraction of their magnitude are drawn as one value: bins that narrow
# would round into each other.
NARROWEST = 1e-9


class Binning:
    """How the values of a histogram are drawn: divided by 10 ** ``exponent``, on the bin ``edges`` of
    ``width`` (in the drawn units, a round number); ``clipped`` when the edges leave out a few outliers."""

    def __init__(self, exponent, edges, width, clipped):
        self.exponent = exponent
        self.edges = edges
        self.width = width
        self.clipped = clipped

    def drawn(self, values):
        """``values`` (a float64 numpy array) in the units they are drawn in."""
        return _scaled(values, self.exponent)

    def label(self, text):
        """The axis label ``text``, with the power of ten its ticks stand for."""
        return text if not self.exponent else "%s, ×$10^{%d}$" % (text, self.exponent)

    def width_text(self):
        """The bin width in the values' own units, as text: as short as it is exact."""
        width = _scaled(numpy.float64(self.width), -self.exponent)
        return "%g" % float("%.6g" % width)


def binning(values, target):
    """The Binning of ``values`` (a float64 numpy array of finite values, not empty) in about ``target`` bins."""
    exponent = _exponent(values)
    low, high, clipped = _value_range(_scaled(values, exponent))
    edges, width = _bins(low, high, target)
    return Binning(exponent, edges, width, clipped)


def _exponent(values):
    """The power of ten that ``values`` are drawn divided by: 0 for a magnitude that needs none, and for
    subnormal values, which are drawn as the zeros they are next to."""
    magnitude = float(numpy.max(numpy.abs(values)))
    if magnitude > LARGEST_DRAWN or numpy.finfo(numpy.float64).tiny <= magnitude < SMALLEST_DRAWN:
        return math.floor(math.log10(magnitude))
    return 0


def _scaled(values, exponent):
    # Divided by 10 ** exponent, without a factor beyond the doubles (10 ** -308 is subnormal, 10 ** 308 is not).
    if exponent > 0:
        return values / 10.0 ** exponent
    if exponent < 0:
        return values * 10.0 ** -exponent
    return values


def _value_range(values):
    """The range to show of ``values`` (drawn units, none beyond LARGEST_DRAWN: no difference overflows): all of
    them, or the central 99 % when a few outliers would squeeze the rest into a handful of bins; and whether it was
    cut so."""
    low, high = float(values.min()), float(values.max())
    inner_low, inner_high = (float(q) for q in numpy.quantile(values, (0.005, 0.995)))
    if inner_high > inner_low and high - low > 5 * (inner_high - inner_low):
        return inner_low, inner_high, True
    return low, high, False


def _bins(low, high, target):
    """Bin edges of a round width (1, 2, 2.5 or 5 times a power of ten) on multiples of it, about ``target``
    bins from ``low`` to ``high`` and covering both; and the width. Values all the same (or next to it, or all
    subnormal) get a range around them: a tenth of their magnitude wide, or 1 around zeros."""
    magnitude = max(abs(low), abs(high))
    span = high - low
    if magnitude < SMALLEST_DRAWN or not span > magnitude * NARROWEST:
        span = magnitude / 10 if magnitude >= SMALLEST_DRAWN else 1.0
        centre = low / 2 + high / 2
        low, high = centre - span / 2, centre + span / 2
    raw = span / target
    power = 10.0 ** math.floor(math.log10(raw))
    width = next(m * power for m in (1, 2, 2.5, 5, 10) if m * power >= raw * (1 - 1e-9))
    start = math.floor(low / width)
    start -= start * width > low  # where the division rounded up
    stop = max(math.ceil(high / width), start + 1)
    stop += stop * width < high
    return numpy.arange(start, stop + 1) * width, width
