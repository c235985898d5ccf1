#!/usr/bin/env python3
"""Compares the English/Japanese text tables of a design document with the front end's message
catalogue and prints every pair the catalogue does not hold as it stands.

Run by hand: tools/compare_texts.py DOCUMENT.md [--all]

A table row counts when its first two cells are quoted texts ("English" | "Japanese"). Each pair is
looked up by its English text, then by its Japanese text; placeholders compare by position, not by
name. Lines:
  JA   the English text is there, with other Japanese
  EN   the Japanese text is there, with other English
  MISS neither text is in the catalogue; for a table without a Japanese column, the English (may be built from pieces or left out on purpose)
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CATALOGUES = [ROOT / "app/frontend/src/lib/i18n", ROOT / "app/frontend/src/lib/texts"]

STR = r"""(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)')"""
PAIR = re.compile(r"(\w+):\s*\{\s*en:\s*" + STR + r"\s*,\s*ja:\s*" + STR + r"\s*,?\s*\}", re.S)
SAME = re.compile(r"(\w+):\s*same\(\s*" + STR + r"\s*\)", re.S)
CELL = re.compile(r'^"(.*)"(?:\s*\([^)]*\))?$')
BOTH = re.compile(r'^"(.*)" / "(.*)"$')
CJK = re.compile(r"[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]")
HOLE = re.compile(r"\{[^{}]*\}")


def unescape(s):
    return s.encode("utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")


def shape(s):
    return HOLE.sub("{}", s.strip())


def catalogue():
    pairs = []
    for f in sorted(p for d in CATALOGUES for p in d.glob("*.ts")):
        text = f.read_text(encoding="utf-8")
        for key, en1, en2, ja1, ja2 in PAIR.findall(text):
            pairs.append((f.name, key, unescape(en1 or en2), unescape(ja1 or ja2)))
        for key, b1, b2 in SAME.findall(text):
            pairs.append((f.name, key, unescape(b1 or b2), unescape(b1 or b2)))
    return pairs


def document_pairs(path):
    part = None
    for n, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("# Part "):
            part = line[2:].split(":")[0]
        if not line.startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split(" | ")]
        # "English" | "Japanese" in two neighbouring cells (after any quoted key cell), or
        # "English" / "Japanese" in one.
        both = [BOTH.match(c) for c in cells]
        quoted = [CELL.match(c) for c in cells]
        pairs = [(quoted[i].group(1), quoted[i + 1].group(1)) for i in range(len(cells) - 1) if quoted[i] and quoted[i + 1]]
        pairs += [(m.group(1), m.group(2)) for m in both if m]
        japanese = [p for p in pairs if CJK.search(p[1]) and not CJK.search(p[0])]
        if japanese:
            yield n, part, *japanese[-1]
        elif len(pairs) == 1 and sum(1 for q in quoted if q) == 2:
            # A key and its English text (a table without a Japanese column), or two short words.
            if " " in pairs[0][1] and " " not in pairs[0][0]:
                yield n, part, pairs[0][1], None
            else:
                yield n, part, *pairs[0]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    show_all = "--all" in sys.argv
    pairs = catalogue()
    by_en, by_ja = {}, {}
    for p in pairs:
        by_en.setdefault(shape(p[2]), []).append(p)
        by_ja.setdefault(shape(p[3]), []).append(p)
    found = 0
    for n, part, en, ja in document_pairs(pathlib.Path(sys.argv[1])):
        hits = by_en.get(shape(en), [])
        if ja is None:
            if hits:
                found += 1
            else:
                print(f"MISS {part} line {n}: {en} (English only)")
            continue
        if any(shape(p[3]) == shape(ja) for p in hits):
            found += 1
            if show_all:
                print(f"OK   {part} line {n}: {en}")
            continue
        if hits:
            for f, key, _, cja in hits:
                print(f"JA   {part} line {n}: {en}\n       want {ja}\n       have {cja}  ({f} {key})")
            continue
        back = by_ja.get(shape(ja), [])
        if back:
            for f, key, cen, _ in back:
                print(f"EN   {part} line {n}: {ja}\n       want {en}\n       have {cen}  ({f} {key})")
            continue
        print(f"MISS {part} line {n}: {en} | {ja}")
    print(f"{found} pairs held as they stand")
    return 0


if __name__ == "__main__":
    sys.exit(main())
