#!/usr/bin/python3
"""Regenerates assets/fonts from the upstream font packages.

Comfortaa comes from Debian's fonts-comfortaa. Libre Franklin is not packaged by Debian; its faces come
from the npm package @fontsource/libre-franklin, which ships each face split into script subsets as
WOFF2. The subsets of a face are merged back into one TrueType file and its names fixed: the npm files
are instances of a variable font and carry the family name "Libre Franklin Thin", which would hide them
from anyone asking for "Libre Franklin".

Usage (python3-fonttools and python3-brotli from Debian):
    mkdir /tmp/lf && cd /tmp/lf && npm pack @fontsource/libre-franklin && tar xzf fontsource-*.tgz
    /usr/bin/python3 tools/fonts.py /tmp/lf/package
"""
import gzip
import os
import shutil
import sys
import tempfile

from fontTools.merge import Merger
from fontTools.ttLib import TTFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "assets", "fonts")
COMFORTAA = "/usr/share/fonts/truetype/comfortaa/Comfortaa-Regular.ttf"
COMFORTAA_DOC = "/usr/share/doc/fonts-comfortaa"
SUBSETS = ["latin", "latin-ext", "vietnamese", "cyrillic", "cyrillic-ext"]

# npm face, output file, legacy family, legacy style, typographic style
FRANKLIN = [
    ("400-normal", "LibreFranklin-Regular.ttf", "Libre Franklin", "Regular", None),
    ("500-normal", "LibreFranklin-Medium.ttf", "Libre Franklin Medium", "Regular", "Medium"),
    ("400-italic", "LibreFranklin-Italic.ttf", "Libre Franklin", "Italic", None),
    ("500-italic", "LibreFranklin-MediumItalic.ttf", "Libre Franklin Medium", "Italic", "Medium Italic"),
]


def set_names(font, family, style, typo_style):
    full = "Libre Franklin " + (typo_style or style)
    postscript = "LibreFranklin-" + (typo_style or style).replace(" ", "")
    name = font["name"]
    keep = [n for n in name.names if n.nameID in (0, 5, 13, 14)]
    name.names = keep
    for name_id, value in [(1, family), (2, style), (3, "3.000;IMPA;" + postscript), (4, full),
                           (6, postscript)]:
        name.setName(value, name_id, 3, 1, 0x409)
    if typo_style:
        name.setName("Libre Franklin", 16, 3, 1, 0x409)
        name.setName(typo_style, 17, 3, 1, 0x409)


def franklin(package):
    with tempfile.TemporaryDirectory() as tmp:
        for face, out, family, style, typo_style in FRANKLIN:
            parts = []
            for subset in SUBSETS:
                src = os.path.join(package, "files", f"libre-franklin-{subset}-{face}.woff2")
                font = TTFont(src)
                font.flavor = None
                path = os.path.join(tmp, f"{subset}-{face}.ttf")
                font.save(path)
                parts.append(path)
            merged = Merger().merge(parts)
            set_names(merged, family, style, typo_style)
            merged.save(os.path.join(OUT, out))
            print(out, os.path.getsize(os.path.join(OUT, out)))
    shutil.copyfile(os.path.join(package, "LICENSE"), os.path.join(OUT, "LibreFranklin-OFL.txt"))


def comfortaa():
    shutil.copyfile(COMFORTAA, os.path.join(OUT, "Comfortaa-Regular.ttf"))
    with gzip.open(os.path.join(COMFORTAA_DOC, "OFL.txt.gz"), "rb") as src, \
            open(os.path.join(OUT, "Comfortaa-OFL.txt"), "wb") as dst:
        with open(os.path.join(COMFORTAA_DOC, "copyright"), "rb") as c:
            dst.write(c.read())
            dst.write(b"\n")
        dst.write(src.read())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(OUT, exist_ok=True)
    comfortaa()
    franklin(sys.argv[1])
