#!/usr/bin/env python3
"""Writes the program's manifest as it ships: the source's comments and the blanks between its elements left out
(every byte of the manifest travels in the program), its elements, attributes and texts as they are. Fails when the
result is not well-formed XML.

Usage: compact_manifest.py SOURCE OUTPUT"""

import re
import sys
import xml.etree.ElementTree as ElementTree


def compact(text):
    text = re.sub(r"<!--.*?-->", "", text, flags=re.S)
    text = re.sub(r">\s+<", "><", text)
    # Line breaks and runs of blanks inside a tag (between attributes) become one blank.
    text = re.sub(r"<[^<>]*>", lambda tag: re.sub(r"\s+", " ", tag.group(0)), text)
    return text.strip() + "\n"


def main():
    source, output = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        text = compact(f.read())
    try:
        ElementTree.fromstring(text.encode("utf-8"))
    except ElementTree.ParseError as error:
        print("compact_manifest.py: %s: %s" % (source, error), file=sys.stderr)
        return 1
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
