#!/usr/bin/env python3
"""Compares the JUnit files of one sharded Bazel run with those of the
unsharded run of the same target, check by check and outcome by outcome.

usage: compare_shards.py SHARDED_DIR UNSHARDED_XML FAILED_SHARDS [SHARDED_DIR FAILED_SHARDS]...

SHARDED_DIR holds shard_K_of_N/test.xml; FAILED_SHARDS lists, comma
separated, the shard numbers (1-based) Bazel reported failed. Further pairs
are the other targets of a table spread over several: the union of all
their shards must equal the unsharded run. Exits 1 with a message on the
first difference.
"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET


def outcomes(path):
    """{(classname, name): outcome} of one report, and its failure count."""
    root = ET.parse(path).getroot()
    found = {}
    for case in root.iter("testcase"):
        key = (case.get("classname"), case.get("name"))
        if key in found:
            sys.exit(f"{path}: {key} reported twice")
        if case.find("failure") is not None:
            found[key] = "failed"
        elif case.find("skipped") is not None:
            found[key] = "skipped"
        else:
            found[key] = "passed"
    suite = root.find("testsuite")
    if int(suite.get("failures")) != sum(v == "failed" for v in found.values()):
        sys.exit(f"{path}: failures attribute disagrees with the cases")
    return found


def main():
    if len(sys.argv) < 4 or len(sys.argv) % 2:
        sys.exit(__doc__)
    unsharded_xml = sys.argv[2]
    targets = [(sys.argv[1], sys.argv[3])] + list(zip(sys.argv[4::2], sys.argv[5::2]))
    union = {}
    shard_files = []
    for sharded_dir, failed_arg in targets:
        failed_shards = {int(s) for s in failed_arg.split(",") if s}
        files = sorted(pathlib.Path(sharded_dir).glob("shard_*_of_*/test.xml"))
        if not files:
            sys.exit(f"no shard reports under {sharded_dir}")
        shard_files += files
        for path in files:
            shard = int(re.match(r"shard_(\d+)_of_\d+", path.parent.name).group(1))
            found = outcomes(path)
            overlap = union.keys() & found.keys()
            if overlap:
                sys.exit(f"{path}: also ran in another shard: {sorted(overlap)[:3]}")
            union.update(found)
            shard_failed = "failed" in found.values()
            if shard_failed != (shard in failed_shards):
                sys.exit(f"{path}: a failed check is {shard_failed}, Bazel says failed is "
                         f"{shard in failed_shards}")
    whole = outcomes(unsharded_xml)
    if union != whole:
        missing = sorted(whole.keys() - union.keys())[:3]
        extra = sorted(union.keys() - whole.keys())[:3]
        changed = sorted(k for k in whole.keys() & union.keys() if whole[k] != union[k])[:3]
        sys.exit(f"shards differ from the unsharded run: missing {missing}, extra {extra}, "
                 f"outcome changed {changed}")
    counts = {o: sum(v == o for v in whole.values()) for o in ("passed", "failed", "skipped")}
    print(f"{len(shard_files)} shards of {len(targets)} target(s) = unsharded run: "
          f"{len(whole)} checks, {counts}")


main()
