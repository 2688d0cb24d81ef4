"""Check targets for a project of its own: one cc_test per source file or
module, all from one call.

    load("@checks//bazel:orvex_cc_test.bzl", "orvex_cc_test")

    orvex_cc_test(
        name = "unit",
        srcs = ["math_checks.cpp", "text_checks.cpp"],  # :unit_math_checks, :unit_text_checks
        modules = {"parser": ["parser/a.cpp", "parser/b.cpp"]},  # :unit_parser
        deps = [":mylib"],
        shard_count = 4,
        shard_counts = {"parser": 120},  # above 50: spread over 3 targets of 40 shards
    )

Besides the targets, `:unit_partition` lists every target's checks and fails
when one runs in two targets or in none (`bazel test :all` runs it too).
"""

load("@rules_cc//cc:defs.bzl", "cc_library", "cc_test")

# Bazel refuses a larger shard_count on one target.
MAX_SHARDS_PER_TARGET = 50

def _basename(path):
    base = path.rsplit("/", 1)[-1]
    return base.rsplit(".", 1)[0] if "." in base else base

def split_shards(shards, limit = MAX_SHARDS_PER_TARGET):
    """How `shards` shards spread over targets of at most `limit` each.

    Every target of a group has the same count (the runner numbers the
    shards of part i as i * count + index), so the total is rounded up.

    Args:
      shards: the shards wanted, at least 1.
      limit: most shards one target takes.

    Returns:
      (targets, shards per target).
    """
    if shards < 1:
        fail("shard counts must be at least 1, not %d" % shards)
    targets = (shards + limit - 1) // limit
    return targets, (shards + targets - 1) // targets

def orvex_cc_test(
        name,
        srcs = [],
        modules = {},
        hdrs = [],
        deps = [],
        shard_count = 1,
        shard_counts = {},
        linkstatic = True,
        main = Label("//runner:main"),
        copts = [],
        local_defines = [],
        args = [],
        data = [],
        env = {},
        shard_times = None,
        size = "small",
        tags = [],
        partition_check = True,
        **kwargs):
    """One cc_test per source file of `srcs` and per module of `modules`.

    Args:
      name: the prefix of every target: NAME_FILE (the file's name without
        folder or extension) or NAME_MODULE.
      srcs: sources that each make a target of their own.
      modules: {module: [sources]}, each module one target.
      hdrs: headers that every target may include.
      deps: what every target depends on besides the runner.
      shard_count: the shards of each target.
      shard_counts: {file or module: shards}, overriding shard_count. Above
        50 the file or module is spread over several targets (NAME_KEY_0,
        NAME_KEY_1, ...) that share one partition through ORVEX_SHARD_GROUP.
      linkstatic: link the libraries of this repository and `deps` into the
        test instead of as shared objects (what --dynamic_mode=off gives):
        a shard starts faster, most of all on a remote executor that must
        fetch each shared object.
      main: the library holding `main`; None when the sources have their own.
      copts, local_defines, args, data, env, size, tags: as on cc_test, for
        every target.
      shard_times: a JUnit report of an earlier run (tools/merge_reports of
        a sharded run's files), kept with the tests: the shards of every
        target are balanced by its times (ORVEX_SHARD_TIMES).
      partition_check: also make NAME_partition.
      **kwargs: passed to every cc_test.
    """
    units = [(_basename(src), [src]) for src in srcs] + sorted(modules.items())
    seen = {}
    for key, _ in units:
        if key in seen:
            fail("orvex_cc_test %s: two targets named %s_%s" % (name, name, key))
        seen[key] = True
    for key in shard_counts:
        if key not in seen:
            fail("orvex_cc_test %s: shard_counts names %s, which is no file or module" %
                 (name, key))
    all_deps = deps + [Label("//runner")] + ([main] if main else [])
    if shard_times:
        data = data + [shard_times]
        env = dict(env)
        env["ORVEX_SHARD_TIMES"] = "$(rootpath %s)" % shard_times

    # For the partition check: each table once, whatever number of targets
    # runs it.
    checked = []
    for key, unit_srcs in units:
        shards = shard_counts.get(key, shard_count)
        parts, per_part = split_shards(shards)
        common = dict(
            size = size,
            linkstatic = linkstatic,
            args = args,
            data = data,
            tags = tags,
            shard_count = per_part,
            **kwargs
        )
        compiled = dict(
            srcs = unit_srcs + hdrs,
            copts = copts,
            local_defines = local_defines,
            deps = all_deps,
        )
        if parts == 1:
            attrs = dict(common)
            attrs.update(compiled)
            cc_test(name = "%s_%s" % (name, key), env = env, **attrs)
            checked.append(("%s_%s" % (name, key), "1x%d" % per_part))
            continue

        # The sources are compiled once and linked into each part.
        cc_library(
            name = "%s_%s_lib" % (name, key),
            linkstatic = linkstatic,
            alwayslink = True,
            testonly = True,
            visibility = ["//visibility:private"],
            **compiled
        )
        for part in range(parts):
            part_env = dict(env)
            part_env["ORVEX_SHARD_GROUP"] = "%d/%d" % (part, parts)
            cc_test(
                name = "%s_%s_%d" % (name, key, part),
                deps = [":%s_%s_lib" % (name, key)],
                env = part_env,
                **common
            )
        checked.append(("%s_%s_0" % (name, key), "%dx%d" % (parts, per_part)))

    if not partition_check:
        return
    check_args = []
    for target, layout in checked:
        check_args += ["--target", target, "$(rootpath :%s)" % target, layout]
    check_args.append("--")
    check_args += args
    native.sh_test(
        name = name + "_partition",
        srcs = [Label("//bazel:check_partition.sh")],
        args = check_args,
        data = [":" + target for target, _ in checked],
        size = "small",
        tags = tags,
    )
