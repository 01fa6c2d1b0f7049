"""The plot of a run's seeds: what each panel counts and says, its bounded samples, and the same picture whatever
the run's split into blocks and processes."""

import math
import os

import numpy
import pytest

from KORA.counts import SeedValues
from KORA.plot import SeedPlot

from conftest import SAMPLE, pipeline


def helical(tracker, x, px, y, py, q_over_pz):
    return (tracker, 1, [x, px, y, py, q_over_pz])


def straight(tracker, x, dxdz, y, dydz):
    return (tracker, 0, [x, dxdz, y, dydz])


def events(*seeds_of_each_event):
    """SeedValues of SciFi events, each given as the list of its seeds."""
    return SeedValues([seed for event in seeds_of_each_event for seed in event],
                      [len(event) for event in seeds_of_each_event])


def panels(figure):
    """title (its lines joined by a space) -> axes, for every panel with a title."""
    return {" ".join(ax.get_title().split("\n")): ax for ax in figure.axes if ax.get_title()}


def legend_texts(ax):
    return [text.get_text() for text in ax.get_legend().get_texts()]


def test_each_panel_names_its_tracker_and_seeds_and_counts_them():
    plot = SeedPlot()
    plot.add(events([helical(0, 1.0, 30.0, 2.0, 40.0, 1 / 200.0), helical(0, -1.0, 6.0, 8.0, 0.0, -1 / 150.0)],
                    [],
                    [helical(0, 0.5, 3.0, 4.0, 0.0, 1 / 180.0), straight(1, 5.0, 0.01, -5.0, -0.02)],
                    [helical(0, 0.0, 1.0, 0.0, 1.0, math.inf),      # pz 0: no longitudinal momentum
                     helical(0, 0.0, 1.0, 0.0, 1.0, math.nan)]))    # charge 0, pz 0: no charge sign
    shown = panels(plot.figure("a run"))
    assert set(shown) == {
        "Tracker %d, %s: %s" % (tracker, kind, what)
        for tracker in (0, 1)
        for kind, whats in (("helical seeds (field on)", ("transverse momentum", "longitudinal momentum",
                                                          "transverse position")),
                            ("straight seeds (field off)", ("gradient dx/dz", "gradient dy/dz",
                                                            "transverse position")))
        for what in whats} | {"Tracker %d: seeds per SciFi event (helical and straight)" % t for t in (0, 1)}

    pt = shown["Tracker 0, helical seeds (field on): transverse momentum"]
    assert legend_texts(pt) == ["positive (q/$p_z$ > 0): 3", "negative (q/$p_z$ < 0): 1",
                                "1 with q/$p_z$ 0 or NaN not shown"]
    assert pt.get_ylabel() == "seeds per 1 MeV/c"  # 5..50 MeV/c in about 60 round bins
    pz = shown["Tracker 0, helical seeds (field on): longitudinal momentum"]
    assert legend_texts(pz)[:3] == ["positive (q/$p_z$ > 0): 2", "negative (q/$p_z$ < 0): 1",
                                    "1 with infinite q/$p_z$ ($p_z$ = 0) not shown"]
    assert all(tick == int(tick) for tick in pt.get_yticks())
    gradient = shown["Tracker 1, straight seeds (field off): gradient dy/dz"]
    assert legend_texts(gradient) == ["straight seeds: 1"]
    assert shown["Tracker 0, straight seeds (field off): gradient dx/dz"].texts[0].get_text() == "no straight seeds"

    per_event = shown["Tracker 0: seeds per SciFi event (helical and straight)"]
    heights = {round(bar.get_x() + bar.get_width() / 2): bar.get_height() for bar in per_event.patches}
    assert heights == {0: 1, 1: 1, 2: 2}  # 4 SciFi events: with 2, 0, 1 and 2 seeds of tracker 0
    heights = {round(bar.get_x() + bar.get_width() / 2): bar.get_height()
               for bar in shown["Tracker 1: seeds per SciFi event (helical and straight)"].patches}
    assert heights == {0: 3, 1: 1}


@pytest.mark.parametrize("seeds, rows", [
    ([], 0),                                                                  # no seeds: one page that says so
    ([helical(0, 1.0, 2.0, 3.0, 4.0, 0.005)], 1),                             # a field-on run: helical rows only
    ([straight(0, 1.0, 0.1, 3.0, 0.2), straight(1, 1.0, 0.1, 3.0, 0.2)], 2),  # a field-off run, two trackers
])
def test_rows_only_for_the_kinds_of_seeds_the_run_holds(tmp_path, seeds, rows):
    plot = SeedPlot()
    if seeds:
        plot.add(events(seeds))
    figure = plot.figure("a run")
    titles = [ax.get_title() for ax in figure.axes if ax.get_title()]
    assert len(titles) == 4 * rows  # per tracker and kind: three panels, and seeds per event per tracker
    if not rows:
        assert [text.get_text() for ax in figure.axes for text in ax.texts] == ["no seeds"]
    plot.write(tmp_path / "seeds.png", "a run")
    assert (tmp_path / "seeds.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_a_bounded_sample_stands_for_all_seeds():
    plot = SeedPlot(capacity=100)
    seeds = [helical(0, i % 7, 10.0 + i % 50, -(i % 5), 20.0, 1 / (150.0 + i % 100)) for i in range(5000)]
    for start in range(0, len(seeds), 500):
        plot.add(events(*([seed] for seed in seeds[start:start + 500])))
    samples = plot.trackers[0]
    assert [len(samples[name].values) for name in ("helical_position", "pt+", "pz+")] == [100] * 3
    assert samples["pt+"].seen == 5000
    pt = panels(plot.figure("a run"))["Tracker 0, helical seeds (field on): transverse momentum"]
    assert legend_texts(pt)[0] == "positive (q/$p_z$ > 0): 5000"
    # Says what the sample is: a random part of the seeds, drawn and scaled to all of them.
    assert "a random 100 of them drawn, scaled to all" in legend_texts(pt)
    position = panels(plot.figure("a run"))["Tracker 0, helical seeds (field on): transverse position"]
    assert position.texts[0].get_text() == "5000 seeds\na random 100 of them drawn,\nscaled to all"
    drawn = sum(patch.get_path().vertices[:, 1].max() > 0 for patch in pt.patches)
    assert drawn == 1  # one step outline for the one charge
    assert pt.get_ylim()[1] > 5000 / 50  # scaled to all seeds, not to the sample's 100


def test_the_trackers_position_panels_share_their_range_and_bins():
    plot = SeedPlot()
    plot.add(events([helical(0, 1.0, 2.0, 3.0, 4.0, 0.005), helical(1, 140.0, 2.0, -130.0, 4.0, 0.005),
                     straight(0, 2.0, 0.1, 3.0, 0.2), straight(1, -9.0, 0.1, 30.0, 0.2)]))
    shown = panels(plot.figure("a run"))
    for kind in ("helical seeds (field on)", "straight seeds (field off)"):
        first, second = (shown["Tracker %d, %s: transverse position" % (t, kind)] for t in (0, 1))
        assert first.get_xlim() == second.get_xlim() and first.get_ylim() == second.get_ylim()
        assert numpy.array_equal(first.collections[0].get_coordinates(), second.collections[0].get_coordinates())
    assert shown["Tracker 0, helical seeds (field on): transverse position"].get_xlim()[1] >= 140


def placed(seed, z, pz):
    """A seed with its track's z and momentum z, as the seeding engine gives them."""
    return seed + (z, pz)


@pytest.mark.parametrize("tracks, upstream", [
    ({0: [(-2000.0, 200.0), (-2010.0, 180.0)], 1: [(2000.0, 190.0)]}, "tracker 0 upstream of tracker 1: their "
     "tracks at z -2010 to -2000 mm and 2000 mm, all moving towards +z"),
    ({0: [(-2000.0, -200.0)], 1: [(2000.0, -190.0)]}, "tracker 1 upstream of tracker 0: their tracks at z 2000 mm "
     "and -2000 mm, all moving towards -z"),
    # A track without a momentum z, or without its track, says nothing either way.
    ({0: [(-2000.0, 200.0), (-2000.0, 0.0), (math.nan, math.nan)], 1: [(2000.0, 190.0)]},
     "tracker 0 upstream of tracker 1: their tracks at z -2000 mm and 2000 mm, all moving towards +z"),
    # The data do not say: tracks moving both ways, overlapping trackers, no placed track, one tracker.
    ({0: [(-2000.0, 200.0)], 1: [(2000.0, -190.0)]}, None),
    ({0: [(-2000.0, 200.0), (2100.0, 200.0)], 1: [(2000.0, 190.0)]}, None),
    ({0: [(math.nan, math.nan)], 1: [(2000.0, 190.0)]}, None),
    ({0: [(-2000.0, 200.0)]}, None),
])
def test_the_page_says_which_tracker_is_upstream_when_the_tracks_say_so(tracks, upstream):
    plot = SeedPlot()
    plot.add(events([placed(helical(tracker, 1.0, 2.0, 3.0, 4.0, 0.005), z, pz)
                     for tracker, places in tracks.items() for z, pz in places]))
    title = plot.figure("Seeds of run.jsonl (1 spills, 3 seeds)")._suptitle.get_text()
    assert title == "Seeds of run.jsonl (1 spills, 3 seeds)" + ("" if upstream is None else "\n" + upstream)


def test_the_seeding_engine_gives_the_tracks_that_place_the_sample_s_trackers(mapper):
    """Seeded by the module, the sample's tracks (tracker 0 at z = -2000 mm, tracker 1 at +2000 mm, the beam along
    +z) say that tracker 0 is upstream; a seed whose pr_track is null has no track to place."""
    import gzip
    from KORA import _converter
    plot = SeedPlot()
    with gzip.open(SAMPLE) as lines:
        for line in lines:
            plot.add(_converter.seed_line(mapper.process, line, True)[1].seed_values or [])
    assert plot.upstream() == (0, 1)
    assert (plot.trackers[0].track_z, plot.trackers[1].track_z) == ([-2000.0, -2000.0], [2000.0, 2000.0])
    spill = ('{"daq_event_type": "physics_event", "recon_events": [{"scifi_event": {"seeds": [{"tracker": 1, '
             '"algorithm": 1, "state_vector": [], "covariance": [], "pr_track": null}]}}]}')
    (value,) = _converter.spill_line(_converter.to_data(spill), seed_values=True)[1].seed_values
    assert value[:3] == (1, 1, []) and all(math.isnan(number) for number in value[3:])


def test_the_plot_is_the_same_whatever_the_split_into_processes(tmp_path):
    plots = []
    for jobs in ("1", "3"):
        plot = tmp_path / ("seeds-%s.png" % jobs)
        completed = pipeline(SAMPLE, "-o", tmp_path / "out.jsonl", "--plot", plot, "-j", jobs, "--no-progress")
        assert completed.returncode == 0, completed.stderr
        plots.append(plot.read_bytes())
    assert plots[0] == plots[1]


def test_a_plot_replaces_the_file_it_names_whole_or_goes_through_its_descriptor(tmp_path):
    plot = SeedPlot()
    plot.add(events([helical(0, 1.0, 2.0, 3.0, 4.0, 0.005)]))
    # An existing plot, through a symbolic link: the file it names is replaced, with its permissions.
    (tmp_path / "seeds.png").write_bytes(b"an old plot")
    (tmp_path / "seeds.png").chmod(0o640)
    (tmp_path / "link.png").symlink_to("seeds.png")
    plot.write(tmp_path / "link.png", "a run")
    assert (tmp_path / "seeds.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert (tmp_path / "seeds.png").stat().st_mode & 0o777 == 0o640
    assert sorted(path.name for path in tmp_path.iterdir()) == ["link.png", "seeds.png"]
    # A name of a descriptor (a file opened for appending): written through it, never opened anew.
    log = tmp_path / "log"
    log.write_bytes(b"old lines\n")
    fd = os.open(log, os.O_WRONLY | os.O_APPEND)
    try:
        (tmp_path / "stream.png").symlink_to("/dev/fd/%d" % fd)
        plot.write(tmp_path / "stream.png", "a run")
    finally:
        os.close(fd)
    assert log.read_bytes().startswith(b"old lines\n\x89PNG\r\n\x1a\n")


HUGE = 1.7976931348623157e308  # the largest double
SUBNORMAL = 5e-324             # the smallest positive double


@pytest.mark.parametrize("seeds, nonfinite", [
    ([straight(0, 1e308, 0.1, -1e308, 0.2), straight(0, -1e308, 0.1, 1e308, 0.2)], 0),  # span beyond the doubles
    ([straight(0, HUGE, -HUGE, -HUGE, HUGE), straight(0, 0.0, 0.0, 0.0, 0.0)], 0),
    ([straight(0, 0.0, 0.0, 0.0, 0.0), straight(0, SUBNORMAL, SUBNORMAL, SUBNORMAL, SUBNORMAL)], 0),
    ([straight(0, SUBNORMAL, SUBNORMAL, 2 * SUBNORMAL, SUBNORMAL)], 0),              # all subnormal, one seed
    ([straight(0, 1e-300, 1e-300, 3e-300, 2e-300), straight(0, 2e-300, 0.0, 1e-300, 1e-300)], 0),
    ([straight(0, 1.0, 1.0, 1.0, 1.0), straight(0, 1.0 + 2e-16, 1.0 + 2e-16, 1.0, 1.0)], 0),  # next doubles
    ([straight(0, -1e300, 1e-300, 1.0, -1e300), straight(0, 1e300, 1.0, 1e-300, 1e300)], 0),
    ([straight(0, 1.0, 10 ** 400, 2.0, -10 ** 400), straight(0, 3.0, 0.5, 4.0, 0.5)], 2),  # beyond as integers
    ([helical(0, 1e308, HUGE, -1e308, -HUGE, 1e-308),      # pT beyond the doubles: not finite
      helical(0, -1e308, 1.0, 1e308, 1.0, -HUGE)], 1),
    ([helical(0, SUBNORMAL, 0.0, 0.0, SUBNORMAL, -1 / 200.0), helical(0, 0.0, SUBNORMAL, 0.0, 0.0, 1e-300)], 0),
])
def test_every_finite_value_is_drawn_whatever_its_magnitude(tmp_path, seeds, nonfinite):
    """Spans beyond the largest double, subnormal spans, one value, values a few doubles apart: each panel's
    axis holds all of its finite values (none outside it, none lost), and the page is written."""
    plot = SeedPlot()
    plot.add(events(seeds))
    kind = "helical seeds (field on)" if seeds[0][1] == 1 else "straight seeds (field off)"
    shown = panels(plot.figure("a run"))
    histograms = [ax for title, ax in shown.items() if kind in title and "position" not in title]
    assert len(histograms) == 2
    legends = [text for ax in histograms for text in legend_texts(ax)]
    assert not [text for text in legends if "outside" in text], legends
    assert sum(int(text.rpartition(": ")[2]) for text in legends if ": " in text) == 2 * len(seeds) - nonfinite
    assert sum(int(text.split()[0]) for text in legends if "not shown" in text) == nonfinite
    for ax in histograms:  # every step outline within the axis, at a finite height
        for patch in ax.patches:
            x = patch.get_path().vertices[:, 0]
            assert numpy.isfinite(patch.get_path().vertices).all()
            assert ax.get_xlim()[0] <= x.min() and x.max() <= ax.get_xlim()[1]
    position = shown["Tracker 0, %s: transverse position" % kind]
    assert position.texts[0].get_text() == "%d seeds" % len(seeds)  # no line of seeds outside the axes
    plot.write(tmp_path / "seeds.png", "a run")
    assert (tmp_path / "seeds.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


# A TeX system that reads its input, as TeX does, and fails on it.
FAILING_TEX = ('#!/bin/sh\nwhile read -r line; do :; done\n'
               'echo "! LaTeX Error: File \\`fontspec.sty\' not found."\nexit 1\n')


@pytest.mark.parametrize("plot_name, tex, rc, refusal", [
    ("seeds.pgf", None, "", "a .pgf plot needs xelatex (matplotlib's pgf.texsystem), which is not on PATH"),
    ("seeds.pgf", FAILING_TEX, "",
     "xelatex fails on a page of matplotlib's .pgf text: LaTeX Error: File `fontspec.sty' not found."),
    ("seeds.pdf", None, "text.usetex: True\n", None),  # the page's text is matplotlib's own: no TeX needed
    ("seeds.eps", None, "text.usetex: True\nps.usedistiller: ghostscript\n", None),
], ids=["pgf-no-tex", "pgf-failing-tex", "pdf-usetex-rc", "eps-distiller-rc"])
def test_what_the_plots_writer_needs_is_there_before_the_run(tmp_path, plot_name, tex, rc, refusal):
    """Without LaTeX (or Ghostscript) on PATH: a .pgf plot refused before the run with one line, and no
    matplotlibrc makes another type need them."""
    bin_directory, config = tmp_path / "bin", tmp_path / "matplotlib"
    bin_directory.mkdir()
    config.mkdir()
    (config / "matplotlibrc").write_text(rc)
    if tex is not None:
        (bin_directory / "xelatex").write_text(tex)
        (bin_directory / "xelatex").chmod(0o755)
    out, plot = tmp_path / "out.jsonl", tmp_path / plot_name
    completed = pipeline(SAMPLE, "-n", "20", "-o", out, "--plot", plot, "--no-progress", "-q",
                         env={"PATH": str(bin_directory), "MPLCONFIGDIR": str(config)})
    stderr = completed.stderr.decode()
    if refusal is None:
        assert completed.returncode == 0, stderr
        assert plot.read_bytes()[:4] in (b"%PDF", b"%!PS")
    else:
        assert (completed.returncode, stderr) == (2, "python3 -m KORA.pipeline: error: cannot write plot %s: %s\n"
                                                  % (plot, refusal))
        assert sorted(path.name for path in tmp_path.iterdir()) == ["bin", "matplotlib"]


def test_a_writer_that_fails_at_the_end_is_one_line_and_leaves_the_plot(tmp_path, monkeypatch):
    from matplotlib.figure import Figure

    from KORA.errors import UsageError

    def failing(figure, stream, **options):
        stream.write(b"half a page")
        raise RuntimeError("LaTeX was unable to process the following string:\nb'$p_T$'")
    monkeypatch.setattr(Figure, "savefig", failing)
    plot = SeedPlot()
    plot.add(events([helical(0, 1.0, 2.0, 3.0, 4.0, 0.005)]))
    (tmp_path / "seeds.pdf").write_bytes(b"an old plot")
    with pytest.raises(UsageError) as refused:
        plot.write(tmp_path / "seeds.pdf", "a run")
    assert str(refused.value) == "cannot write plot %s: LaTeX was unable to process the following string:" \
        % (tmp_path / "seeds.pdf")
    assert [path.name for path in tmp_path.iterdir()] == ["seeds.pdf"]
    assert (tmp_path / "seeds.pdf").read_bytes() == b"an old plot"
