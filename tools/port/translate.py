#!/usr/bin/env python3
"""Translates a doctest suite's source files into checks of this runner.

    translate.py OUT_DIR FILE.cpp...

Each FILE.cpp becomes OUT_DIR/FILE.cpp, and OUT_DIR/manifest.json lists every
check made with the doctest test case (file, name, template index) and the
subcase path it stands for, so that a driver can compare outcomes with the
original harness. What the translator cannot map is left in place behind a
`// PORT:` comment and counted in OUT_DIR/hand_work.txt: those lines need a
person.

Forms mapped (doctest on the left; "expand" and "form" are the choices of
--sections, --templates and --throws-with, "form" of --messages):
  TEST_CASE("name" * test_suite("s") * skip())   ORVEX_CHECK(id, named("s::name"), ignore())
  SCENARIO("name")                               as TEST_CASE("  Scenario: name")
  TEST_CASE_TEMPLATE("name", T, A, B)            expand: a check per type, `using T = A;`
                                                 first, named "name<A>";
                                                 form: ORVEX_CHECK_TEMPLATE ("name::A")
  SUBCASE / GIVEN / WHEN / THEN / AND_WHEN /     expand: a check per leaf ("name::sub::leaf"),
  AND_THEN                                       the body with only that path's blocks;
                                                 form: ORVEX_SECTION("sub"), "Given: x", ...
  REQUIRE(a == b), CHECK(a == b)                 ORVEX_ASSERT_EQ(a, b), ORVEX_EXPECT_EQ(a, b)
  REQUIRE(a != b), <=, >=                        NE, LE, GE
  REQUIRE(c), REQUIRE_FALSE(c)                   TRUE, FALSE
  REQUIRE_EQ(a, b) ... REQUIRE_GE(a, b)          EQ ... GE
  REQUIRE_THROWS(s), REQUIRE_NOTHROW(s)          THROWS, NO_THROW
  REQUIRE_THROWS_AS(s, E)                        THROWS_AS(s, E)
  REQUIRE_THROWS_WITH_AS(s, "text", E)           expand: a try block comparing the whole
  REQUIRE_THROWS_WITH(s, "text") (std::exception)  what(); form: THROWS_WITH(s, E, "text")
  ..., doctest::Contains("text"), E)             expand: the same, looking for the text;
                                                 form: THROWS_WITH_SUBSTR(s, E, "text")
  REQUIRE_MESSAGE(c, msg), REQUIRE_FALSE_MESSAGE   ORVEX_ASSERT_TRUE(c) << msg, FALSE
  INFO(msg), CAPTURE(x)                          ORVEX_INFO(msg), ORVEX_INFO("x := " << (x))
  FAIL(msg), FAIL_CHECK(msg)                     ORVEX_ASSERT_TRUE(false) << msg, EXPECT
  CHECK_* and WARN_*                             the EXPECT_ family (a warning fails the check)

Expanded subcases keep doctest's meaning: a body's code outside subcases
runs in every leaf, as doctest runs it once per leaf. Lines keep their
numbers (`#line`, and blank lines for the blocks left out), so a failure
names the original file and line.
"""

import argparse
import json
import os
import re
import sys

SUBCASE_PREFIX = {
    "SUBCASE": "",
    "GIVEN": "   Given: ",
    "WHEN": "    When: ",
    "THEN": "    Then: ",
    "AND_WHEN": "And when: ",
    "AND_THEN": "     And: ",
}


def mask(text):
    """The text with string and character literals and comments blanked out
    (same length, newlines kept), so brackets and names can be searched."""
    out = list(text)
    i, n = 0, len(text)

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == '"' and i > 0 and text[i - 1] == "R":
            m = re.match(r'R"([^(\s]*)\(', text[i - 1:])
            end = text.find(")" + m.group(1) + '"', i)
            j = end + len(m.group(1)) + 2
            blank(i + 1, j - 1)
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and text[i + 1:i + 2].isalnum():
                i += 1  # a digit separator
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, j)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def closing(masked, at):
    """Index just past the bracket matching the one at `at`."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack = []
    for k in range(at, len(masked)):
        c = masked[k]
        if c in pairs:
            stack.append(pairs[c])
        elif c in ")]}":
            if not stack or stack.pop() != c:
                raise ValueError(f"unbalanced '{c}' at {k}")
            if not stack:
                return k + 1
    raise ValueError("unclosed bracket")


def split_top(text, masked, seps):
    """Splits at separators outside brackets; returns (pieces, separators)."""
    depth, start, pieces, found = 0, 0, [], []
    k = 0
    while k < len(masked):
        c = masked[k]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0:
            for sep in seps:
                if masked.startswith(sep, k):
                    pieces.append(text[start:k])
                    found.append(sep)
                    k += len(sep)
                    start = k
                    break
            else:
                k += 1
                continue
            continue
        k += 1
    pieces.append(text[start:])
    return pieces, found


def literal_value(expr):
    """The value of adjacent string literals, or None if `expr` is not one."""
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', expr)
    rest = re.sub(r'"((?:[^"\\]|\\.)*)"', "", expr)
    if not parts or rest.strip():
        return None
    return bytes("".join(parts), "utf-8").decode("unicode_escape")


def c_string(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


OPTIONS = {"throws_with": "expand", "sections": "expand", "templates": "expand",
           "messages": "none"}
# How often each doctest form was met, and whether it maps to one of the
# runner's forms ("direct") or is expanded into other code ("expanded").
FORMS = {}


def met(form, how):
    FORMS.setdefault(form, {"count": 0, "how": how})["count"] += 1


class HandWork(Exception):
    pass


def parse_name(text):
    """`"name" * test_suite("s") * skip()` -> (name, suite, ignored)."""
    pieces, _ = split_top(text, mask(text), ["*"])
    name = literal_value(pieces[0])
    if name is None:
        raise HandWork("test case name is not a literal")
    suite, ignored = None, False
    for decorator in pieces[1:]:
        d = decorator.strip()
        m = re.fullmatch(r"(?:doctest::)?test_suite\s*\((.*)\)", d, re.S)
        if m and literal_value(m.group(1)) is not None:
            suite = literal_value(m.group(1))
        elif re.fullmatch(r"(?:doctest::)?skip\s*\(\s*(true)?\s*\)", d):
            ignored = True
        else:
            raise HandWork(f"decorator {d}")
    return name, suite, ignored


# A body is a list of pieces: str (code) or Subcase.
class Subcase:
    def __init__(self, name, head, inner, tail_newlines):
        self.name, self.head, self.inner, self.tail_newlines = name, head, inner, tail_newlines


SUBCASE_RE = re.compile(r"\b(?:DOCTEST_)?(SUBCASE|GIVEN|WHEN|THEN|AND_WHEN|AND_THEN)\s*\(")


def parse_body(text, how):
    masked = mask(text)
    pieces, pos = [], 0
    while True:
        m = SUBCASE_RE.search(masked, pos)
        if not m:
            break
        open_paren = m.end() - 1
        close_paren = closing(masked, open_paren)
        name = literal_value(text[open_paren + 1:close_paren - 1])
        if name is None:
            raise HandWork("subcase name is not a literal")
        brace = close_paren
        while masked[brace].isspace():
            brace += 1
        if masked[brace] != "{":
            raise HandWork("subcase without a block")
        end = closing(masked, brace)
        met(m.group(1), how)
        pieces.append(text[pos:m.start()])
        head = text[m.start():brace + 1]
        pieces.append(Subcase(SUBCASE_PREFIX[m.group(1)] + name, head,
                              parse_body(text[brace + 1:end - 1], how),
                              text[brace:end].count("\n")))
        pos = end
    pieces.append(text[pos:])
    return pieces


def leaves(pieces):
    """Every path of subcase indices to a leaf, in doctest's order."""
    subs = [p for p in pieces if isinstance(p, Subcase)]
    if not subs:
        return [[]]
    return [[i] + rest for i, s in enumerate(subs) for rest in leaves(s.inner)]


def render(pieces, path):
    """The body with only the subcases on `path` (the others as blank lines)."""
    out, names, index = [], [], 0
    for p in pieces:
        if not isinstance(p, Subcase):
            out.append(p)
            continue
        if path and index == path[0]:
            inner, inner_names = render(p.inner, path[1:])
            label = p.name.strip().replace("*/", "* /")
            out.append("{ /* " + label + " */" + "\n" * p.head.count("\n") + inner + "}")
            names = [p.name] + inner_names
        else:
            out.append("\n" * p.tail_newlines + "\n" * p.head.count("\n"))
        index += 1
    return "".join(out), names


# Assertions: (doctest macro, our family, kind).
ASSERT_RE = re.compile(
    r"\b(?:DOCTEST_)?(?:(REQUIRE|CHECK|WARN)(_FALSE_MESSAGE|_MESSAGE|_FALSE|_THROWS_WITH_AS|"
    r"_THROWS_WITH|_THROWS_AS|_THROWS|_NOTHROW|_EQ|_NE|_LT|_GT|_LE|_GE|_UNARY_FALSE|_UNARY)?"
    r"|(INFO|CAPTURE|FAIL_CHECK|FAIL))\s*\(")
COMPARISONS = [("==", "EQ"), ("!=", "NE"), ("<=", "LE"), (">=", "GE")]


def operand(text):
    """The text as one macro argument: only parentheses hide a comma."""
    text = text.strip()
    depth = 0
    for c in mask(text):
        depth += {"(": 1, ")": -1}.get(c, 0)
        if c == "," and depth == 0:
            return "(" + text + ")"
    return text


# What a translation lost and a person should restore, for the current case.
NOTES = []


def translate_context(macro, args):
    """INFO, CAPTURE and FAIL; without the runner's messages the text is
    dropped (the outcome stays) and the line noted for a person."""
    if OPTIONS["messages"] != "form":
        NOTES.append(f"{macro}: its text dropped (no ORVEX_INFO or streamed messages)")
        if macro in ("INFO", "CAPTURE"):
            return "/* PORT: " + macro + " */ (void)0"
        family = "ORVEX_ASSERT_" if macro == "FAIL" else "ORVEX_EXPECT_"
        return f"{family}TRUE(false) /* PORT: {macro} */"
    if macro == "INFO":
        return f"ORVEX_INFO({args.strip()})"
    if macro == "CAPTURE":
        return f"ORVEX_INFO({c_string(args.strip() + ' := ')} << ({args.strip()}))"
    family = "ORVEX_ASSERT_" if macro == "FAIL" else "ORVEX_EXPECT_"
    return f"{family}TRUE(false) << {args.strip()}"


def translate_assertion(level, form, args):
    family = "ORVEX_ASSERT_" if level == "REQUIRE" else "ORVEX_EXPECT_"
    argv, _ = split_top(args, mask(args), [","])
    form = form or ""
    if form in ("_MESSAGE", "_FALSE_MESSAGE"):
        # CHECK_MESSAGE(cond, message): the message streamed after the assertion.
        plain = translate_assertion(level, "_FALSE" if form == "_FALSE_MESSAGE" else "", argv[0])
        if OPTIONS["messages"] != "form":
            NOTES.append(f"{level}{form}: its message dropped (no streamed messages)")
            return plain + " /* PORT: message dropped */"
        return plain + " << " + ",".join(argv[1:]).strip()
    if form in ("", "_UNARY"):
        expr = args.strip()
        m = mask(expr)
        if split_top(expr, m, ["&&", "||", "?"])[1]:
            return f"{family}TRUE({expr})"
        for op, name in COMPARISONS:
            pieces, found = split_top(expr, m, [op])
            if len(found) == 1:
                return f"{family}{name}({operand(pieces[0])}, {operand(pieces[1])})"
        return f"{family}TRUE({expr})"
    if form in ("_FALSE", "_UNARY_FALSE"):
        return f"{family}FALSE({args.strip()})"
    if form in ("_EQ", "_NE", "_LT", "_GT", "_LE", "_GE"):
        return f"{family}{form[1:]}({operand(argv[0])}, {operand(','.join(argv[1:]))})"
    if form == "_THROWS":
        return f"{family}THROWS({args.strip()})"
    if form == "_NOTHROW":
        return f"{family}NO_THROW({args.strip()})"
    if form == "_THROWS_AS":
        return f"{family}THROWS_AS({argv[0].strip()}, {','.join(argv[1:]).strip()})"
    if form in ("_THROWS_WITH_AS", "_THROWS_WITH"):
        statement, text = argv[0].strip(), argv[1].strip()
        kind = ",".join(argv[2:]).strip() if form == "_THROWS_WITH_AS" else "std::exception"
        contains = re.fullmatch(r"(?:doctest::)?Contains\s*\((.*)\)", text, re.S)
        if OPTIONS["throws_with"] == "form":
            if contains:
                return f"{family}THROWS_WITH_SUBSTR({statement}, {kind}, {contains.group(1)})"
            return f"{family}THROWS_WITH({statement}, {kind}, {text})"
        return caught_message(family, statement, text if not contains else contains.group(1),
                              kind, contains is not None)
    raise HandWork(f"assertion {level}{form}")


def caught_message(family, statement, text, kind, substring):
    """A try block that compares the whole message, or looks for a substring,
    whatever the runner's THROWS_WITH does."""
    message = "std::string_view(orvex_port_error.what())"
    wanted = "std::string_view(" + text.strip() + ")"
    if substring:
        compare = f"{family}NE({message}.find({wanted}), std::string_view::npos);"
    else:
        compare = f"{family}EQ({message}, {wanted});"
    return ("{ bool orvex_port_threw = false; try { " + statement + "; } catch (const " + kind +
            "& orvex_port_error) { orvex_port_threw = true; " + compare + " } " + family +
            "TRUE(orvex_port_threw); }")


def translate_assertions(body, hand, first_line):
    """The body with every assertion mapped; `hand` gets (line, what a
    person should do) for each place a mapping lost something."""
    masked = mask(body)
    out, pos = [], 0
    for m in ASSERT_RE.finditer(masked):
        if m.start() < pos:
            continue
        open_paren = m.end() - 1
        end = closing(masked, open_paren)
        args = body[open_paren + 1:end - 1]
        try:
            if m.group(3):
                replacement = translate_context(m.group(3), args)
                form, how = m.group(3), "direct"
            else:
                replacement = translate_assertion(m.group(1), m.group(2), args)
                form = m.group(1) + (m.group(2) or "")
                expanded = (m.group(2) or "").startswith("_THROWS_WITH") and \
                    OPTIONS["throws_with"] == "expand"
                how = "expanded" if expanded else "direct"
            met(form, "dropped" if NOTES else how)
        except HandWork as why:
            hand.append((first_line + body.count("\n", 0, m.start()), str(why)))
            NOTES.clear()
            continue
        hand.extend((first_line + body.count("\n", 0, m.start()), note) for note in NOTES)
        NOTES.clear()
        # Keep the line count: the newlines of the original call follow it.
        replacement = replacement.replace("\n", " ") + "\n" * args.count("\n")
        out.append(body[pos:m.start()])
        out.append(replacement)
        pos = end
    out.append(body[pos:])
    return "".join(out)


TEST_RE = re.compile(r"\b(?:DOCTEST_)?(TEST_CASE_TEMPLATE|TEST_CASE|SCENARIO)\s*\(")
INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"](doctest(?:/doctest)?\.h(?:pp)?)[>"].*$', re.M)
USING_RE = re.compile(r"^[ \t]*using\s+doctest::\w+\s*;.*$", re.M)


def translate_file(path, out_dir, manifest, hand_lines):
    text = open(path, encoding="utf-8").read()
    base = os.path.basename(path)
    text = USING_RE.sub("", text)
    masked = mask(text)
    out, pos, counter = [], 0, 0
    for m in TEST_RE.finditer(masked):
        if m.start() < pos:
            continue
        open_paren = m.end() - 1
        close_paren = closing(masked, open_paren)
        brace = close_paren
        while masked[brace].isspace():
            brace += 1
        end = closing(masked, brace)
        line = text.count("\n", 0, m.start()) + 1
        out.append(text[pos:m.start()])
        # The rest of the closing brace's line goes with the case.
        newline = text.find("\n", end)
        pos = len(text) if newline < 0 else newline + 1
        args = text[open_paren + 1:close_paren - 1]
        body = text[brace + 1:end - 1]
        body_line = text.count("\n", 0, brace) + 1
        try:
            counter += 1
            out.append(translate_case(m.group(1), args, body, base, line, body_line, counter,
                                      manifest, hand_lines))
        except HandWork as why:
            hand_lines.append(f"{base}:{line}: {why}")
            out.append("// PORT: hand work: " + str(why) + "\n" + text[m.start():end])
        out.append(text[end:pos] + f'#line {text.count(chr(10), 0, pos) + 1} "{base}"\n')
    out.append(text[pos:])
    text = "".join(out)
    # The runner's headers in place of doctest's, on lines of their own.
    include = INCLUDE_RE.search(text)
    if include:
        after = text.count("\n", 0, include.start()) + 2
        text = (text[:include.start()] + "#include <runner/assert.hpp>\n"
                "#include <runner/register.hpp>\n#include <string_view>\n"
                f'#line {after} "{base}"' + text[include.end():])
    with open(os.path.join(out_dir, base), "w", encoding="utf-8") as f:
        f.write(text)


def with_sections(pieces):
    """The body with each subcase as an ORVEX_SECTION of the same lines."""
    out = []
    for p in pieces:
        if isinstance(p, Subcase):
            out.append(f"ORVEX_SECTION({c_string(p.name.strip())}) {{" + "\n" * p.head.count("\n") +
                       with_sections(p.inner) + "}")
        else:
            out.append(p)
    return "".join(out)


def spelled(type_text):
    """A type as the preprocessor spells it when it makes a name of it."""
    return re.sub(r"\s+", " ", type_text.strip())


def translate_case(macro, args, body, base, line, body_line, counter, manifest, hand_lines):
    argv, _ = split_top(args, mask(args), [","])
    name, suite, ignored = parse_name(argv[0])
    template = macro == "TEST_CASE_TEMPLATE"
    native_template = template and OPTIONS["templates"] == "form"
    native_sections = OPTIONS["sections"] == "form"
    met(macro, "direct" if not template or native_template else "expanded")
    if suite:
        met("test_suite", "direct")
    if ignored:
        met("skip", "direct")
    if macro == "SCENARIO":
        name = "  Scenario: " + name
    types = [None]
    if template:
        type_name = argv[1].strip()
        types = [t.strip() for t in argv[2:]]
    hand = []
    body = translate_assertions(body, hand, body_line)
    for at, why in hand:
        hand_lines.append(f"{base}:{at}: {why}")
    pieces = parse_body(body, "direct" if native_sections else "expanded")
    paths = [render(pieces, path)[1] for path in leaves(pieces)]
    if native_sections:
        # One check; its leaves are sections run one after another.
        variants = [([], with_sections(pieces), [p for p in paths if p])]
    else:
        variants = [(names, code, []) for code, names in
                    (render(pieces, path) for path in leaves(pieces))]
    out = []
    leaf_names = {}
    for template_index, type_text in enumerate([None] if native_template else types):
        for leaf, (names, code, sections) in enumerate(variants):
            shown = name if type_text is None else f"{name}<{type_text}>"
            full = (suite + "::" if suite else "") + shown
            if names:
                full += "::" + "::".join(n.strip() for n in names)
            seen = leaf_names.get(full, 0)
            leaf_names[full] = seen + 1
            if seen:
                full += f" #{seen + 1}"
            fn = f"doctest_case_{counter}_{template_index}_{leaf}"
            attributes = f"runner::named({c_string(full)})"
            if ignored:
                attributes += ", runner::ignore()"
            if native_template:
                head = f"ORVEX_CHECK_TEMPLATE({fn}, {type_name}, ({', '.join(types)}), {attributes}) {{"
            else:
                using = f"using {type_name} = {type_text}; " if type_text is not None else ""
                head = f"ORVEX_CHECK({fn}, {attributes}) {{ {using}"
            out.append(f'\n#line {line} "{base}"\n{head}\n#line {body_line} "{base}"\n{code}}}\n')
            for index, each in enumerate(types if native_template else [type_text]):
                manifest.append({
                    "check": full + f"::{spelled(each)}" if native_template else full,
                    "file": base,
                    "case": name,
                    "template": index if native_template else (
                        None if type_text is None else template_index),
                    "path": names,
                    "sections": sections,
                    "ignored": ignored,
                })
    return "".join(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("files", nargs="+")
    parser.add_argument("--throws-with", choices=["expand", "form"], default="expand",
                        help="THROWS_WITH as a try block that compares the whole message, or as "
                        "the runner's ORVEX_*_THROWS_WITH")
    parser.add_argument("--sections", choices=["expand", "form"], default="expand",
                        help="subcases as one check per leaf, or as ORVEX_SECTION")
    parser.add_argument("--templates", choices=["expand", "form"], default="expand",
                        help="template cases as one check per type, or as ORVEX_CHECK_TEMPLATE")
    parser.add_argument("--messages", choices=["none", "form"], default="none",
                        help="INFO, CAPTURE, FAIL and *_MESSAGE as ORVEX_INFO and streamed "
                        "messages, or left for hand work")
    options = parser.parse_args(argv[1:])
    OPTIONS.update(throws_with=options.throws_with, sections=options.sections,
                   templates=options.templates, messages=options.messages)
    out_dir = options.out_dir
    os.makedirs(out_dir, exist_ok=True)
    manifest, hand_lines = [], []
    for path in options.files:
        translate_file(path, out_dir, manifest, hand_lines)
    with open(os.path.join(out_dir, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=1)
    with open(os.path.join(out_dir, "forms.json"), "w", encoding="utf-8") as f:
        json.dump(FORMS, f, indent=1, sort_keys=True)
    with open(os.path.join(out_dir, "hand_work.txt"), "w", encoding="utf-8") as f:
        f.writelines(line + "\n" for line in hand_lines)
    print(f"{len(options.files)} files, {len(manifest)} checks, {len(hand_lines)} places need hand work")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
