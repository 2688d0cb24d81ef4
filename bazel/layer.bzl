"""One target per layer of the runner."""

load("@rules_cc//cc:defs.bzl", "cc_library")
load("//bazel:copts.bzl", "ORVEX_COPTS")

def runner_layer(name, deps = [], linkopts = []):
    """A layer of the runner: every source and header of its folder.

    Args:
      name: the layer, named after its folder.
      deps: the layers below it that it includes from.
      linkopts: what its users must link.
    """
    cc_library(
        name = name,
        srcs = native.glob(["*.cpp"]),
        hdrs = native.glob(["*.hpp"]),
        copts = ORVEX_COPTS,
        linkopts = linkopts,
        visibility = ["//:__subpackages__"],
        deps = deps,
    )
