#!/usr/bin/env python3
"""Reads a .docx the way the flows check it: python-docx must open it, and
its parts are summarised as JSON (paragraph texts, which runs carry the
complex-script mark, numbering level texts, style sizes and fonts, pictures
with their extents in pixels)."""
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

import docx

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
WP = "{http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing}"
EMU_PER_PIXEL = 9525

path = sys.argv[1]
document = docx.Document(path)
out = {"paragraphs": [p.text for p in document.paragraphs]}

with zipfile.ZipFile(path) as z:
    body = ET.fromstring(z.read("word/document.xml"))
    runs = []
    for r in body.iter(W + "r"):
        text = "".join(t.text or "" for t in r.iter(W + "t"))
        if text:
            rpr = r.find(W + "rPr")
            runs.append([text, rpr is not None and rpr.find(W + "cs") is not None])
    out["runs"] = runs
    out["extents"] = [[int(e.get("cx")) / EMU_PER_PIXEL, int(e.get("cy")) / EMU_PER_PIXEL] for e in body.iter(WP + "extent")]
    numbering = ET.fromstring(z.read("word/numbering.xml"))
    out["levelTexts"] = sorted({l.get(W + "val") for l in numbering.iter(W + "lvlText")})
    styles = ET.fromstring(z.read("word/styles.xml"))
    sizes = {}
    default = styles.find(f"{W}docDefaults/{W}rPrDefault/{W}rPr")
    sizes["body"] = default.find(W + "sz").get(W + "val")
    fonts = default.find(W + "rFonts")
    out["fonts"] = {k: fonts.get(W + k) for k in ("ascii", "hAnsi", "cs", "eastAsia")}
    for style in styles.iter(W + "style"):
        sid = style.get(W + "styleId")
        if sid in ("Heading1", "Heading2", "Heading3"):
            sz = style.find(f"{W}rPr/{W}sz")
            sizes[sid] = sz.get(W + "val") if sz is not None else None
    out["sizes"] = sizes
    out["media"] = sorted(n for n in z.namelist() if n.startswith("word/media/"))
    out["parts"] = [n for n in z.namelist() if n.endswith(".xml") or n.endswith(".rels")]

json.dump(out, sys.stdout, ensure_ascii=False)
