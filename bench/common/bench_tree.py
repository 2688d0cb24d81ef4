"""What the comparison scripts under bench/ share: where the runner's headers
and libraries are, which peer harnesses are installed, how to compile a
generated program, and the small statistics they print.

Imported by bench/compare/run and bench/compile_cost/run; not a program.
"""

import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

SOURCE_ROOT = Path(__file__).resolve().parents[2]

# Folders of the build tree whose libraries are test or benchmark helpers,
# not the runner or the library.
_NOT_PRODUCT = {"tests", "bench", "fuzz", "examples", "_deps", "CMakeFiles"}


def die(message):
    # Both scripts are called "run": name the folder, "compare" or "compile_cost".
    print(f"{Path(sys.argv[0]).resolve().parent.name}: {message}", file=sys.stderr)
    sys.exit(1)


def compiler():
    cxx = os.environ.get("CXX", "g++")
    if shutil.which(cxx) is None:
        die(f"no C++ compiler '{cxx}' (set CXX)")
    return cxx


def include_roots():
    """The source root and every include/ folder of the runner and the
    library, deepest first, so that a header is spelled from the nearest."""
    roots = [SOURCE_ROOT]
    for top in ("runner", "crates"):
        base = SOURCE_ROOT / top
        if base.is_dir():
            roots += [p for p in base.rglob("include") if p.is_dir()]
    return sorted(roots, key=lambda p: len(p.parts), reverse=True)


def header(name):
    """The include spelling of the runner header `name` (a file name such as
    "run_main.hpp"), wherever the tree keeps it."""
    found = sorted((SOURCE_ROOT / "runner").rglob(name))
    if not found:
        die(f"no runner header {name} under {SOURCE_ROOT / 'runner'}")
    # A public include/ copy wins over anything else of the same name.
    found.sort(key=lambda p: "include" not in p.parts)
    path = found[0]
    for root in include_roots():
        if root in path.parents:
            return path.relative_to(root).as_posix()
    die(f"{path} is under no include root")


def _built_archives(build_dir):
    """The static libraries the build tree's current configuration makes:
    from Ninja's list of outputs when it is a Ninja tree (so that archives a
    former layout left behind are never linked), else every lib*.a in it."""
    if (build_dir / "build.ninja").is_file() and shutil.which("ninja"):
        listed = subprocess.run(["ninja", "-C", str(build_dir), "-t", "targets", "all"],
                                capture_output=True, text=True, check=True).stdout
        outputs = (line.split(":", 1)[0] for line in listed.splitlines())
        return sorted(build_dir / o for o in outputs if o.endswith(".a") and "/" in o)
    return sorted(build_dir.rglob("lib*.a"))


def runner_link_args(build_dir):
    """The product's static libraries in the build tree, as one link group
    (their order then does not matter), and what they need from the system."""
    build_dir = Path(build_dir).resolve()
    libs = []
    for lib in _built_archives(build_dir):
        relative = lib.relative_to(build_dir).parts
        if lib.is_file() and not _NOT_PRODUCT.intersection(relative[:-1]):
            libs.append(str(lib))
    if not any("runner" in Path(lib).name for lib in libs):
        die(f"no runner library under {build_dir}: build it first "
            f"(cmake -S . -B {build_dir} -G Ninja && cmake --build {build_dir})")
    return ["-Wl,--start-group", *libs, "-Wl,--end-group", "-ldl", "-pthread"], libs


def runner_compile_args():
    args = []
    for root in include_roots():
        args += ["-I", str(root)]
    return args


def doctest_installed():
    return Path("/usr/include/doctest/doctest.h").is_file()


def gtest_installed():
    return Path("/usr/include/gtest/gtest.h").is_file()


def compile_program(cxx, sources, output, extra_args, inputs=()):
    """Runs `cxx -std=c++20 -O2 -o output sources... extra_args` (a compile
    with "-c" among the arguments, else a link) unless `output` is newer than
    the sources and every path in `inputs`."""
    output = Path(output)
    if output.exists():
        newest = max(Path(p).stat().st_mtime for p in [*sources, *inputs])
        if output.stat().st_mtime >= newest:
            return
    command = [cxx, "-std=c++20", "-O2", "-o", str(output), *map(str, sources), *extra_args]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        die(f"building {output.name} failed:\n{' '.join(command)}\n{done.stderr[-4000:]}")


def write_if_changed(path, text):
    """Writes `text` to `path` only when it differs, so that unchanged
    generated sources keep their time stamps and their binaries."""
    path = Path(path)
    if path.exists() and path.read_text() == text:
        return
    path.write_text(text)


def median(values):
    return statistics.median(values)


def load_average():
    """The 1, 5 and 15 minute load averages: on a shared machine, how much
    the figures had to compete."""
    try:
        return " ".join(Path("/proc/loadavg").read_text().split()[:3])
    except OSError:
        return "unknown"


def cores():
    return len(os.sched_getaffinity(0))
