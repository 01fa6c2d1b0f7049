"""The shape of the package KORA: which of its modules import which, read from their source (function-local
imports included), and their size."""

import ast

import pytest

from conftest import ROOT

PACKAGE = ROOT / "python" / "KORA"
MAX_LINES = 400


def module_name(path):
    return "KORA" if path.name == "__init__.py" else "KORA." + path.stem


MODULES = {module_name(path): path for path in sorted(PACKAGE.glob("*.py"))}


def resolve(name):
    """The package's module that the dotted ``name`` is or lies in (KORA.x.y -> KORA.x -> KORA), or None."""
    while name and name not in MODULES:
        name = name.rpartition(".")[0]
    return name or None


def imported_modules(path):
    """The package's modules that the module of ``path`` imports anywhere in it: ``import KORA.x``,
    ``from KORA import x`` (the module x, or the package itself for a name it offers, such as a native one),
    ``from KORA.x import y`` and the relative forms."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"), str(path))):
        if isinstance(node, ast.Import):
            found.update(resolve(alias.name) for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:  # relative to the package
                base = "KORA" + ("." + base if base else "")
            for alias in node.names:
                name = "%s.%s" % (base, alias.name)
                found.add(name if name in MODULES else resolve(base))
    found.discard(None)
    found.discard(module_name(path))
    return found


GRAPH = {name: imported_modules(path) for name, path in MODULES.items()}


def test_every_leaf_module_is_found():
    assert {"KORA.pipeline", "KORA.cluster", "KORA.cluster_tasks", "KORA.counts", "KORA.errors", "KORA.seeding",
            "KORA.workers", "KORA.outputs", "KORA.partial_output", "KORA.whole_files", "KORA.worker_pipes",
            "KORA.stopped_run"} <= GRAPH.keys()
    assert GRAPH["KORA.cluster"] >= {"KORA.cluster_tasks", "KORA.errors"}
    assert GRAPH["KORA.cluster_tasks"] >= {"KORA.seeding"}
    assert GRAPH["KORA.outputs"] >= {"KORA.partial_output", "KORA.whole_files"}


def test_the_import_graph_has_no_circle():
    state = {}  # module -> "open" while on the path being walked, "done" after

    def walk(name, path):
        state[name] = "open"
        for target in sorted(GRAPH[name]):
            if state.get(target) == "open":
                cycle = path[path.index(target):] + [target]
                pytest.fail("import circle: " + " -> ".join(cycle))
            if target not in state:
                walk(target, path + [target])
        state[name] = "done"

    for name in sorted(GRAPH):
        if name not in state:
            walk(name, [name])


def test_no_module_imports_the_command_line_module():
    assert [name for name, targets in GRAPH.items() if "KORA.pipeline" in targets] == []


@pytest.mark.parametrize("name", sorted(MODULES))
def test_no_module_is_over_400_lines(name):
    lines = MODULES[name].read_text(encoding="utf-8").count("\n")
    assert lines <= MAX_LINES, "%s has %d lines" % (name, lines)
