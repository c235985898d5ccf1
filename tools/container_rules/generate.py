#!/usr/bin/env python3
"""Writes core/src/identify/container_rules_table.cpp, the static table of container rules, from the
PRONOM container signature file beside this script, the signatures a later release added
(added-container-signatures.xml) and rows.tsv, which gives every rule's format name, version,
priorities over other formats and, for the formats identification knows by name, its id and kind.

  generate.py            writes the table
  generate.py --check    exits 1 when the committed table differs from what would be written

Signatures anchored at the end of an entry are left out with their rules: inspection reads only the
first 64 KiB of an entry. Alternatives inside a sequence ((22|27), or several right fragments at one
position) become one signature per combination, so that every byte test is a range or a bit mask.
"""
import itertools
import os
import re
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SOURCES = [os.path.join(HERE, "container-signature-20230822.xml"),
           os.path.join(HERE, "added-container-signatures.xml")]
ROWS = os.path.join(HERE, "rows.tsv")
OUTPUT = os.path.join(ROOT, "core", "src", "identify", "container_rules_table.cpp")
UNBOUNDED = 0xFFFFFFFF
KINDS = {"document", "spreadsheet", "presentation"}


class Fail(Exception):
    pass


def tokens(text):
    """The terms of a registry byte sequence: ('bytes', [b...]), ('range', lo, hi), ('mask', m) or
    ('alt', [b...])."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c == "'":
            j = text.index("'", i + 1)
            out.append(("bytes", list(text[i + 1:j].encode("ascii"))))
            i = j + 1
        elif c == "[":
            j = text.index("]", i)
            body = text[i + 1:j].strip()
            m = re.fullmatch(r"&([0-9A-Fa-f]{2})", body)
            r = re.fullmatch(r"([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2})", body)
            q = re.fullmatch(r"'(.)'-'(.)'", body)
            if m:
                out.append(("mask", int(m.group(1), 16)))
            elif r:
                out.append(("range", int(r.group(1), 16), int(r.group(2), 16)))
            elif q:
                out.append(("range", ord(q.group(1)), ord(q.group(2))))
            else:
                raise Fail("unknown byte class [%s]" % body)
            i = j + 1
        elif c == "(":
            j = text.index(")", i)
            alts = [a.strip() for a in text[i + 1:j].split("|")]
            if not all(re.fullmatch(r"[0-9A-Fa-f]{2}", a) for a in alts):
                raise Fail("alternatives of more than one byte: (%s)" % text[i + 1:j])
            out.append(("alt", [int(a, 16) for a in alts]))
            i = j + 1
        elif re.match(r"[0-9A-Fa-f]{2}", text[i:i + 2]):
            out.append(("bytes", [int(text[i:i + 2], 16)]))
            i += 2
        else:
            raise Fail("unexpected %r in %r" % (c, text))
    return out


def variants(terms):
    """Every reading of the terms with each alternative fixed: lists of ('bytes'|'range'|'mask')."""
    choices = []
    for t in terms:
        choices.append([("bytes", [b]) for b in t[1]] if t[0] == "alt" else [t])
    return [list(v) for v in itertools.product(*choices)]


def notation(terms):
    """The C++ table's notation: HH bytes, 'text' runs of printable ASCII, [HH:HH] and [&HH]."""
    flat = []
    for t in terms:
        if t[0] == "bytes":
            flat.extend(("byte", b) for b in t[1])
        else:
            flat.append(t)
    parts = []
    run = ""
    for t in flat:
        if t[0] == "byte" and 0x20 <= t[1] < 0x7F and chr(t[1]) not in "'\\\"":
            run += chr(t[1])
            continue
        if run:
            parts.append("'%s'" % run)
            run = ""
        if t[0] == "byte":
            parts.append("%02X" % t[1])
        elif t[0] == "range":
            parts.append("[%02X:%02X]" % (t[1], t[2]))
        else:
            parts.append("[&%02X]" % t[1])
    if run:
        parts.append("'%s'" % run)
    return " ".join(parts), len(flat)


def offset(value, default):
    return default if value is None else int(value)


def subsequence_variants(sub):
    """A registry subsequence as alternative lists of parts (notation, count, min, max)."""
    lo = offset(sub.get("SubSeqMinOffset"), 0)
    hi = offset(sub.get("SubSeqMaxOffset"), UNBOUNDED)
    if hi != UNBOUNDED and hi < lo:
        hi = lo  # a maximum below the minimum reads as the minimum, as the registry's own tools take it
    main = [notation(v) for v in variants(tokens(sub.find("Sequence").text))]
    if sub.find("LeftFragment") is not None:
        raise Fail("left fragments are not supported")
    by_position = {}
    for frag in sub.findall("RightFragment"):
        by_position.setdefault(int(frag.get("Position")), []).append(frag)
    fragment_choices = []
    for pos in sorted(by_position):
        options = []
        for frag in by_position[pos]:
            flo = int(frag.get("MinOffset"))
            fhi = int(frag.get("MaxOffset"))
            for v in variants(tokens(frag.text)):
                text, count = notation(v)
                options.append((text, count, flo, fhi))
        fragment_choices.append(options)
    out = []
    for (text, count) in main:
        for frags in itertools.product(*fragment_choices):
            out.append([(text, count, lo, hi)] + list(frags))
    return out


def sequence_variants(seq):
    subs = seq.findall("SubSequence")
    if all(s.get("Position") is not None for s in subs):
        subs.sort(key=lambda s: int(s.get("Position")))
    out = []
    for combo in itertools.product(*[subsequence_variants(s) for s in subs]):
        out.append(tuple(part for sub in combo for part in sub))
    return out


def read_rules():
    rules = {}
    mapping = {}
    for path in SOURCES:
        root = ET.parse(path).getroot()
        for m in root.iter("FileFormatMapping"):
            mapping[int(m.get("signatureId"))] = m.get("Puid")
        for c in root.iter("ContainerSignature"):
            sid = int(c.get("Id"))
            if sid in rules:
                raise Fail("signature %d twice" % sid)
            kind = c.get("ContainerType")
            if kind not in ("ZIP", "OLE2"):
                raise Fail("signature %d: container type %s" % (sid, kind))
            files = []
            end_anchored = False
            for f in c.find("Files").findall("File"):
                signatures = []
                for isig in f.iter("InternalSignature"):
                    seqs = isig.findall("ByteSequence")
                    if any(s.get("Reference") not in (None, "BOFoffset") for s in seqs):
                        end_anchored = True
                    for combo in itertools.product(*[sequence_variants(s) for s in seqs]):
                        signatures.append(tuple(combo))
                files.append((f.find("Path").text.strip(), tuple(signatures)))
            if not end_anchored:
                rules[sid] = {"zip": kind == "ZIP", "files": files}
    for sid in rules:
        rules[sid]["puid"] = mapping.get(sid)
        if rules[sid]["puid"] is None:
            raise Fail("signature %d has no format" % sid)
    return rules


def read_rows():
    rows = {}
    with open(ROWS, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cells = line.rstrip("\n").split("\t")
            if len(cells) != 7:
                raise Fail("rows.tsv: %r" % line)
            sid, puid, name, version, supersedes, ident, kind = cells
            if bool(ident) != bool(kind) or (kind and kind not in KINDS):
                raise Fail("rows.tsv: id and kind of %s" % sid)
            rows[int(sid)] = {"puid": puid, "name": name, "version": version,
                              "supersedes": [s for s in supersedes.split(",") if s], "id": ident, "kind": kind}
    return rows


def puid_key(puid):
    prefix, number = puid.split("/")
    return (0 if prefix == "x-fmt" else 1, int(number))


def cpp_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render(rules, rows):
    missing = sorted(set(rules) - set(rows))
    unused = sorted(set(rows) - set(rules))
    if missing or unused:
        raise Fail("rows.tsv lacks %s and has no signature for %s" % (missing, unused))
    for sid, rule in rules.items():
        if rows[sid]["puid"] != rule["puid"]:
            raise Fail("signature %d: rows.tsv says %s, the mapping %s" % (sid, rows[sid]["puid"], rule["puid"]))
        if rows[sid]["id"] and rule["zip"]:
            raise Fail("signature %d: only compound-file rules carry an id" % sid)

    lines = []
    names = {}

    def define(kind, key, make):
        table = names.setdefault(kind, {})
        if key not in table:
            table[key] = "%s%d" % (kind, len(table))
            lines.append(make(table[key]))
        return table[key]

    def tests_of(text, count):
        return define("t", (text, count),
                      lambda n: "constexpr auto %s = tests<%d>(%s);" % (n, count, cpp_string(text)))

    def parts_of(parts):
        items = ", ".join("{%s, %d, %s}" % (tests_of(t, c), lo, "kUnbounded" if hi == UNBOUNDED else str(hi))
                          for (t, c, lo, hi) in parts)
        return define("p", parts, lambda n: "constexpr SubSequence %s[] = {%s};" % (n, items))

    def signature_of(sig):
        seqs = ", ".join("{%s}" % parts_of(parts) for parts in sig)
        return define("q", sig, lambda n: "constexpr ByteSequence %s[] = {%s};" % (n, seqs))

    def signatures_of(sigs):
        items = ", ".join("{%s}" % signature_of(s) for s in sigs)
        return define("g", sigs, lambda n: "constexpr ContainerSignature %s[] = {%s};" % (n, items))

    def files_of(files):
        items = ", ".join("{%s, %s}" % (cpp_string(path), signatures_of(sigs) if sigs else "{}")
                          for path, sigs in files)
        return define("f", tuple(files), lambda n: "constexpr ContainerFile %s[] = {%s};" % (n, items))

    def supersedes_of(puids):
        if not puids:
            return "{}"
        items = ", ".join(cpp_string(p) for p in puids)
        return define("s", tuple(puids), lambda n: "constexpr std::string_view %s[] = {%s};" % (n, items))

    order = sorted(rules, key=lambda sid: (puid_key(rules[sid]["puid"]), sid))
    entries = []
    for sid in order:
        rule, row = rules[sid], rows[sid]
        entries.append("    {%s, %s, %s, %s, %s, %s, %s, %d, %s, %s}," % (
            cpp_string(row["id"]) if row["id"] else "std::nullopt",
            cpp_string(rule["puid"]), cpp_string(row["name"]), cpp_string(row["version"]),
            supersedes_of(row["supersedes"]),
            cpp_string("pronom:%s (container signature %d)" % (rule["puid"], sid)),
            files_of(rule["files"]), sid,
            "FileKind::" + row["kind"] if row["kind"] else "std::nullopt",
            "true" if rule["zip"] else "false"))

    zips = sum(1 for r in rules.values() if r["zip"])
    head = [
        "// Generated by tools/container_rules/generate.py; do not edit. The container rules of the PRONOM",
        "// registry (container-signature-20230822.xml and added-container-signatures.xml), with the",
        "// names, versions, priorities, ids and kinds of tools/container_rules/rows.tsv.",
        "// %d rules: %d ZIP, %d compound-file." % (len(rules), zips, len(rules) - zips),
        "// clang-format off",
        "#include \"identify/container_rules_notation.hpp\"",
        "",
        "namespace kesra {",
        "namespace {",
        "",
        "using identify::tests;",
        "",
    ]
    tail = [
        "",
        "constexpr ContainerRule kRules[] = {",
        *entries,
        "};",
        "",
        "} // namespace",
        "",
        "std::span<const ContainerRule> container_rules() { return kRules; }",
        "",
        "} // namespace kesra",
        "// clang-format on",
    ]
    return "\n".join(head + lines + tail) + "\n"


def main():
    try:
        text = render(read_rules(), read_rows())
    except (Fail, OSError, ET.ParseError, ValueError) as e:
        print("generate.py: %s" % e, file=sys.stderr)
        return 2
    if sys.argv[1:] == ["--check"]:
        try:
            with open(OUTPUT, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            print("generate.py: %s is not what the generator writes" % OUTPUT, file=sys.stderr)
            return 1
        return 0
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
