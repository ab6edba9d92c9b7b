#!/usr/bin/env python3
"""Writes src/api/texts_upper.cpp: the full Unicode upper-case mapping as a table.

Python's str.upper() is the full mapping (UnicodeData.txt with the unconditional rules of
SpecialCasing.txt) of the Unicode version its unicodedata module reports, so run it with a Python
whose version gives the wanted one (Debian 12's Python 3.11: Unicode 14.0.0).

    python3 tools/texts_upper.py > src/api/texts_upper.cpp
"""
import sys
import unicodedata


def rows():
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        upper = chr(cp).upper()
        if upper != chr(cp):
            to = [ord(c) for c in upper]
            if len(to) > 3:
                sys.exit(f"U+{cp:04X}: an upper case of {len(to)} characters does not fit a row")
            yield cp, to + [0] * (3 - len(to))


def main():
    out = sys.stdout
    out.write("// Generated from the Unicode Character Database (full upper-case mappings, "
              f"Unicode {unicodedata.unidata_version}).\n")
    out.write("// Each row: code point, then up to three code points of its upper case (0 pads).\n")
    out.write('#include "api/texts_upper.h"\n\nnamespace api::detail {\n\nconst UpperRow kUpperRows[] = {\n')
    for cp, to in rows():
        out.write(f"    {{0x{cp:X}, {{{', '.join(f'0x{c:X}' for c in to)}}}}},\n")
    out.write("};\n\nconst std::size_t kUpperRowCount = sizeof(kUpperRows) / sizeof(kUpperRows[0]);\n\n"
              "}  // namespace api::detail\n")


if __name__ == "__main__":
    main()
