#!/usr/bin/env python3
"""Builds a doctest suite twice, with doctest and ported to this runner, runs
both and compares the outcome of every test case and every subcase leaf.

    compare.py --suite SRC [--plant NAME]... [--work DIR] [--runner DIR] [--jobs N]
               [--sections|--templates|--throws-with|--messages auto|expand|form|none]

SRC is a checkout of the suite's project, or a bare git directory (its HEAD
is exported). The suite is copied to and built in DIR (default build/port of
this checkout); nothing of it is kept elsewhere. The original is built
against the system's doctest (<doctest/doctest.h>), the port against this
checkout (or the runner's source tree given by --runner) through
add_subdirectory. --plant changes the library under test before both builds
(see PLANTS; --plant all for every one). The form options go to translate.py;
auto, the default, takes the runner's form where its headers define it.

The layout options default to a header-only project with its tests in test/:
--tests GLOB (test/test_*.cpp), --main FILE (test/main.cpp, built with
DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN), --include DIR (include and test).

A test case's outcome is doctest's; a leaf's is whether a failure happened
in the run that ended in it. doctest stops a test case at its first stopping
failure and runs no later leaf, where the port runs each: those leaves are
counted apart, not as differences. Exit status 0 when every outcome matched,
1 when some differ.
"""

import argparse
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(os.path.dirname(HERE))

# Bugs to plant in the library under test: (file, pattern, replacement), each
# pattern matching at least once. Written for the argument parser suite this
# driver was first used on; another suite brings its own.
PLANTS = {
    # An error message gains a trailing full stop: only a whole-message
    # comparison sees it.
    "message": ("include/argparse/argparse.hpp",
                r'("Unknown argument: " \+ current_argument)\)', r'\1 + ".")'),
    # A hexadecimal prefix loses one character too few.
    "hex": ("include/argparse/argparse.hpp", r"(s\.remove_prefix\()2(\);\s*return \{true, s\};)",
            r"\g<1>1\2"),
    # is_used answers the opposite.
    "is_used": ("include/argparse/argparse.hpp", r"return (\(\*this\)\[arg_name\]\.m_is_used;)",
                r"return !\1"),
    # Every argument refuses to be given twice, also one that may repeat.
    "repeat": ("include/argparse/argparse.hpp", r"if \(!m_is_repeatable && m_is_used\)",
               "if (m_is_used)"),
}


def available(form, runner):
    """"form" when the runner's public headers define its form."""
    # THROWS_WITH compares the whole message where a substring form is beside it.
    macro = {"sections": "ORVEX_SECTION(", "templates": "ORVEX_CHECK_TEMPLATE(",
             "throws-with": "ORVEX_ASSERT_THROWS_WITH_SUBSTR(", "messages": "ORVEX_INFO("}[form]
    headers = glob.glob(os.path.join(runner, "runner", "include", "runner", "*.hpp"))
    text = "".join(open(h, encoding="utf-8").read() for h in headers)
    if "#define " + macro in text:
        return "form"
    return "none" if form == "messages" else "expand"


def run(command, quiet=False, **kwargs):
    """Runs a command; a quiet one's output is shown only when it fails."""
    if not quiet:
        return subprocess.run(command, check=True, **kwargs)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        sys.stdout.write("\n".join(result.stdout.splitlines()[-80:]) + "\n")
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}")
    return result


def export_suite(src, dest):
    if os.path.isdir(dest):
        shutil.rmtree(dest)
    os.makedirs(dest)
    if os.path.isdir(os.path.join(src, "objects")) and os.path.isfile(os.path.join(src, "HEAD")):
        archive = subprocess.run(["git", "--git-dir", src, "archive", "HEAD"], check=True,
                                 stdout=subprocess.PIPE).stdout
        run(["tar", "-x", "-C", dest], input=archive)
    else:
        shutil.copytree(src, dest, dirs_exist_ok=True, ignore=shutil.ignore_patterns(".git"))


def plant(dest, names):
    for name in names:
        path, pattern, replacement = PLANTS[name]
        full = os.path.join(dest, path)
        text = open(full, encoding="utf-8").read()
        text, count = re.subn(pattern, replacement, text)
        if count == 0:
            sys.exit(f"plant {name}: no match in {path}")
        open(full, "w", encoding="utf-8").write(text)
        print(f"planted {name}: {count} change(s) in {path}")


def build_original(src, work, tests, main_file, includes, jobs):
    """The suite as it is, with the system's doctest behind its include."""
    out = os.path.join(work, "original")
    shim = os.path.join(out, "shim")
    os.makedirs(shim, exist_ok=True)
    for header in ("doctest.h", "doctest.hpp"):
        with open(os.path.join(shim, header), "w") as f:
            f.write("#include <doctest/doctest.h>\n")
    flags = ["-std=c++17", "-O1", "-I" + shim] + ["-I" + os.path.join(src, i) for i in includes]
    launcher = ["ccache"] if shutil.which("ccache") else []

    def compile_one(source):
        obj = os.path.join(out, os.path.basename(source) + ".o")
        defines = ["-DDOCTEST_CONFIG_IMPLEMENT_WITH_MAIN"] if source == main_file else []
        run(launcher + ["g++"] + flags + defines + ["-c", source, "-o", obj])
        return obj

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        objects = list(pool.map(compile_one, [main_file] + tests))
    binary = os.path.join(out, "suite")
    run(["g++", "-o", binary] + objects)
    return binary


def build_port(src, work, tests, includes, jobs, translate_options, runner):
    out = os.path.join(work, "port")
    sources = os.path.join(out, "src")
    if os.path.isdir(sources):
        shutil.rmtree(sources)
    run([sys.executable, os.path.join(HERE, "translate.py"), sources] + tests + translate_options)
    files = sorted(f for f in os.listdir(sources) if f.endswith(".cpp"))
    include_dirs = " ".join(os.path.join(src, i) for i in includes)
    with open(os.path.join(sources, "CMakeLists.txt"), "w") as f:
        f.write(f"""cmake_minimum_required(VERSION 3.25)
project(ported_suite CXX)
set(CMAKE_CXX_STANDARD 20)
add_subdirectory({runner} orvex EXCLUDE_FROM_ALL)
add_executable(port {" ".join(files)})
target_include_directories(port PRIVATE {include_dirs})
target_link_libraries(port PRIVATE orvex::runner orvex::runner_main)
""")
    build = os.path.join(out, "build")
    env = dict(os.environ)
    if shutil.which("ccache"):
        env.setdefault("CMAKE_CXX_COMPILER_LAUNCHER", "ccache")
    run(["cmake", "-S", sources, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
        env=env, quiet=True)
    run(["cmake", "--build", build, "-j", str(jobs)], env=env, quiet=True)
    manifest = json.load(open(os.path.join(sources, "manifest.json")))
    hand = open(os.path.join(sources, "hand_work.txt")).read().splitlines()
    forms = json.load(open(os.path.join(sources, "forms.json")))
    return os.path.join(build, "port"), manifest, hand, forms


def failed_here(element):
    """Whether an element (not its SubCase children) records a failure."""
    for child in element:
        if child.tag in ("Expression", "Exception") and child.get("success") != "true":
            return True
        if child.tag == "Exception" and child.get("crash") == "true":
            return True
    return False


def chain_failed(subcase):
    if failed_here(subcase):
        return True
    return any(chain_failed(c) for c in subcase if c.tag == "SubCase")


def chain_path(subcase):
    path = [subcase.get("name").strip()]
    inner = [c for c in subcase if c.tag == "SubCase"]
    if inner:
        path += chain_path(inner[0])
    return path


def original_outcomes(binary, manifest):
    """{(file, case, template, occurrence): {"outcome", "leaves": {path: failed}}}."""
    result = subprocess.run([binary, "-r=xml", "--no-colors"], stdout=subprocess.PIPE)
    root = ET.fromstring(result.stdout)
    templates = {(m["file"], m["case"]) for m in manifest if m["template"] is not None}
    seen = {}
    cases = {}
    for case in root.iter("TestCase"):
        file = os.path.basename(case.get("filename"))
        name = case.get("name")
        template = None
        for file_case in templates:
            if file_case[0] == file and name.startswith(file_case[1] + "<"):
                name = file_case[1]
                template = seen.get((file, name, "t"), 0)
                seen[(file, name, "t")] = template + 1
        occurrence = seen.get((file, name, template), 0)
        seen[(file, name, template)] = occurrence + 1
        if case.get("skipped") == "true":
            outcome = "ignored"
        else:
            results = case.find("OverallResultsAsserts")
            outcome = "ok" if results is not None and results.get(
                "test_case_success") == "true" else "failed"
        leaves = {}
        last = None
        for child in case:
            if child.tag == "SubCase":
                last = tuple(chain_path(child))
                leaves[last] = leaves.get(last, False) or chain_failed(child)
            elif child.tag in ("Expression", "Exception") and last is not None:
                # Code after the subcases, in the run of the chain before it.
                if child.get("success") != "true":
                    leaves[last] = True
        cases[(file, name, template, occurrence)] = {"outcome": outcome, "leaves": leaves}
    return cases, result.returncode


def port_outcomes(binary, manifest):
    env = dict(os.environ, QUORC_BOOTSTRAP="1")
    result = subprocess.run([binary, "-Z", "unstable-options", "--format", "json"],
                            stdout=subprocess.PIPE, env=env, text=True)
    by_check, notices = {}, {}
    for line in result.stdout.splitlines():
        event = json.loads(line)
        if event.get("type") == "test" and event.get("event") in ("ok", "failed", "ignored"):
            by_check[event["name"]] = event["event"]
            notices[event["name"]] = event.get("stdout", "")
    seen = {}
    cases = {}
    for entry in manifest:
        key = (entry["file"], entry["case"], entry["template"])
        path = tuple(n.strip() for n in entry["path"])
        # Two cases of one name in a file: the second's leaves come again.
        ident = (key, path)
        occurrence = seen.get(ident, 0)
        seen[ident] = occurrence + 1
        full_key = key + (occurrence,)
        case = cases.setdefault(full_key, {"outcome": None, "leaves": {}})
        outcome = by_check.get(entry["check"], "missing")
        if path:
            case["leaves"][path] = outcome == "failed"
        if entry["sections"]:
            # One check runs every leaf; its notice names the section path of
            # each failure, and a leaf failed when a failure was on its path.
            failing = [tuple(json.loads(f'"{n}"') for n in re.findall(r'"((?:[^"\\]|\\.)*)"', m))
                       for m in re.findall(r"^\s*in section (.*)$", notices.get(entry["check"], ""),
                                           re.M)]
            for leaf in entry["sections"]:
                leaf = tuple(n.strip() for n in leaf)
                case["leaves"][leaf] = outcome == "failed" and (
                    not failing or any(leaf[:len(f)] == f for f in failing))
        rank = {"missing": 3, "failed": 2, "ok": 1, "ignored": 0}
        if case["outcome"] is None or rank[outcome] > rank[case["outcome"]]:
            case["outcome"] = outcome
    return cases, result.returncode, by_check


def compare(original, port):
    """The differences, and the leaves the original did not reach."""
    differ, unreached = [], []
    for key in sorted(set(original) | set(port), key=str):
        a, b = original.get(key), port.get(key)
        if a is None or b is None:
            differ.append((key, "only in " + ("port" if a is None else "original")))
            continue
        if a["outcome"] != b["outcome"]:
            differ.append((key, f"original {a['outcome']}, port {b['outcome']}"))
        matched = set()
        for path, failed in a["leaves"].items():
            # A run that stopped inside a subcase before entering the one
            # below it stands for the port's leaves under that subcase.
            under = [p for p in b["leaves"] if p[:len(path)] == path]
            if not under:
                differ.append((key, f"leaf {' / '.join(path)} only in the original"))
                continue
            matched.update(under)
            port_failed = any(b["leaves"][p] for p in under)
            if port_failed != failed:
                differ.append((key, f"leaf {' / '.join(path)}: original "
                               f"{'failed' if failed else 'ok'}, port "
                               f"{'failed' if port_failed else 'ok'}"))
        for path, failed in b["leaves"].items():
            if path in matched or a["outcome"] == "ignored":
                continue
            if a["outcome"] == "failed":
                # doctest ends a test case at a stopping failure: the leaves
                # after it are not run, while each leaf is a check of its own
                # in the port.
                unreached.append((key, path, failed))
            else:
                differ.append((key, f"leaf {' / '.join(path)} only in the port"))
    return differ, unreached


def tally(cases):
    counts = {}
    for case in cases.values():
        counts[case["outcome"]] = counts.get(case["outcome"], 0) + 1
    return ", ".join(f"{counts.get(k, 0)} {k}" for k in ("ok", "failed", "ignored"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--suite", required=True)
    parser.add_argument("--plant", action="append", default=[], choices=list(PLANTS) + ["all"])
    parser.add_argument("--work", default=os.path.join(CHECKOUT, "build", "port"))
    parser.add_argument("--tests", default="test/test_*.cpp")
    parser.add_argument("--main", default="test/main.cpp")
    parser.add_argument("--include", action="append")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--runner", default=CHECKOUT,
                        help="the runner's source tree to build the port against (this checkout)")
    for form in ("sections", "templates", "throws-with", "messages"):
        parser.add_argument("--" + form, choices=["auto", "expand", "form", "none"],
                            default="auto",
                            help="passed to translate.py; auto: the runner's form where this "
                            "checkout has it")
    options = parser.parse_args()
    options.work, options.runner = os.path.abspath(options.work), os.path.abspath(options.runner)
    includes = options.include or ["include", "test"]
    plants = list(PLANTS) if "all" in options.plant else options.plant

    src = os.path.join(options.work, "suite")
    export_suite(options.suite, src)
    plant(src, plants)
    tests = sorted(glob.glob(os.path.join(src, options.tests)))
    original_binary = build_original(src, options.work, tests, os.path.join(src, options.main),
                                     includes, options.jobs)
    chosen = []
    for form, value in (("sections", options.sections), ("templates", options.templates),
                        ("throws-with", options.throws_with), ("messages", options.messages)):
        chosen += ["--" + form, available(form, options.runner) if value == "auto" else value]
    print("translating with " + " ".join(chosen))
    port_binary, manifest, hand, forms = build_port(src, options.work, tests, includes,
                                                    options.jobs, chosen, options.runner)

    original, original_status = original_outcomes(original_binary, manifest)
    port, port_status, by_check = port_outcomes(port_binary, manifest)
    differ, unreached = compare(original, port)

    leaves = sum(len(c["leaves"]) or 1 for c in original.values())
    print(f"translated: {len(tests)} files, {len(manifest)} checks, {len(hand)} places for hand work")
    for line in hand:
        print("  hand work: " + line)
    for how in ("direct", "expanded", "dropped"):
        met = sorted((f, v["count"]) for f, v in forms.items() if v["how"] == how)
        if met:
            print(f"  {how}: {sum(n for _, n in met)} uses (" +
                  ", ".join(f"{f} {n}" for f, n in met) + ")")
    print(f"original: {len(original)} test cases ({tally(original)}), {leaves} leaves, "
          f"status {original_status}")
    print(f"port:     {len(port)} test cases ({tally(port)}), {len(by_check)} checks, "
          f"status {port_status}")
    failing = sorted(f"{k[1]}{'' if k[2] is None else f'<#{k[2]}>'}"
                     for k, c in original.items() if c["outcome"] == "failed")
    for name in failing:
        print("  failed in the original: " + name)
    if unreached:
        failed = sum(1 for _, _, f in unreached if f)
        print(f"{len(unreached)} leaves of failed test cases run by the port only (the original "
              f"stops a test case at its first stopping failure): {len(unreached) - failed} ok, "
              f"{failed} failed")
    for key, what in differ:
        print(f"DIFFERENT {key[0]}: {key[1]}{'' if key[2] is None else f'<#{key[2]}>'}: {what}")
    print(f"{len(original) - len({k for k, _ in differ})} test cases alike, "
          f"{len({k for k, _ in differ})} different")
    return 0 if not differ else 1


if __name__ == "__main__":
    sys.exit(main())
