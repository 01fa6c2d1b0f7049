"""What the plot's writer needs: checked before the run (matplotlib, the file type, LaTeX for .pgf), and the
page's style, the same whatever a matplotlibrc says."""

import os

from KORA.errors import UsageError

__all__ = ["FONT_SIZE", "check_plot_path", "first_line", "style"]

# The font size of the page, that reads well at its dots per inch.
FONT_SIZE = 12


def check_plot_path(path):
    """Refuses (UsageError), before the run, a plot that could not be written at its end: a directory that is not
    there or not writable, no matplotlib, a file type that matplotlib does not write, or a .pgf plot without the
    LaTeX that matplotlib writes it with."""
    directory = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise UsageError("cannot write plot %s: it is a directory" % path)
    if not os.path.isdir(directory):
        raise UsageError("cannot write plot %s: no directory %s" % (path, directory))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise UsageError("cannot write plot %s: the directory %s is not writable" % (path, directory))
    if os.path.exists(path) and not os.access(path, os.W_OK):
        raise UsageError("cannot write plot %s: the file is not writable" % path)
    try:
        import matplotlib
        matplotlib.use("Agg")
        from matplotlib.backends.backend_agg import FigureCanvasAgg
    except ImportError as error:
        raise UsageError("cannot write plot %s: matplotlib cannot be imported (%s)" % (path, error)) from None
    kinds = FigureCanvasAgg.get_supported_filetypes()
    kind = os.path.splitext(path)[1][1:].lower()
    if kind not in kinds:
        raise UsageError("cannot write plot %s: matplotlib writes no %s file (it writes %s)"
                         % (path, "." + kind if kind else "extensionless", ", ".join(sorted(kinds))))
    if kind == "pgf":
        _check_latex(path)


def _check_latex(path):
    """Refuses a .pgf plot when matplotlib's TeX system (its pgf.texsystem) is not there, or fails on a page of
    one letter, which matplotlib has it measure as it measures the plot's text."""
    import io
    import shutil
    import matplotlib
    from matplotlib.figure import Figure

    texsystem = matplotlib.rcParams["pgf.texsystem"]
    if shutil.which(texsystem) is None:
        raise UsageError("cannot write plot %s: a .pgf plot needs %s (matplotlib's pgf.texsystem), which is not "
                         "on PATH" % (path, texsystem))
    trial = Figure(figsize=(1, 1))
    trial.text(0.5, 0.5, "x")
    try:
        with style():
            trial.savefig(io.BytesIO(), format="pgf")
    except Exception as error:  # whatever the TeX system failed with
        raise UsageError("cannot write plot %s: %s fails on a page of matplotlib's .pgf text: %s"
                         % (path, texsystem, first_line(error))) from None


def first_line(error):
    """What ``error`` says, in one line: for a TeX system's error (matplotlib's LatexError, with the output of
    TeX) TeX's own message, the line that starts with "!"."""
    for line in (getattr(error, "latex_output", None) or "").splitlines():
        if line.startswith("!"):
            return line.lstrip("! ").strip()
    lines = str(error).strip().splitlines()
    return lines[0] if lines else type(error).__name__


def style():
    """The context of the page's text sizes (and of matplotlib's Agg backend). Its text is matplotlib's own, and
    PostScript is not distilled, whatever a matplotlibrc says: only .pgf needs a TeX system, and no type needs
    Ghostscript."""
    import matplotlib
    matplotlib.use("Agg")
    return matplotlib.rc_context({"font.size": FONT_SIZE, "axes.titlesize": FONT_SIZE + 1,
                                  "legend.fontsize": FONT_SIZE - 1, "figure.titlesize": FONT_SIZE + 4,
                                  "text.usetex": False, "ps.usedistiller": None})
