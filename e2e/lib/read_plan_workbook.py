#!/usr/bin/env python3
"""Reads an exported plan workbook the way a spreadsheet program would and
prints what the flow checks as one JSON object: sheet names, merged ranges,
frozen panes, widths, bold headers, fills at sample cells, and the pictures
and their anchors as they lie in the zip."""

import json
import re
import sys
import zipfile

import openpyxl


def fill(cell):
    f = cell.fill
    if f is None or f.fill_type != "solid":
        return None
    return f.fgColor.rgb if isinstance(f.fgColor.rgb, str) else None


def main(path):
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    headers = [ws.cell(row=2, column=c).value for c in range(1, ws.max_column + 1)]
    rows = []
    for r in range(3, ws.max_row + 1):
        rows.append({
            "values": [ws.cell(row=r, column=c).value for c in range(1, 3)],
            "fills": [fill(ws.cell(row=r, column=c)) for c in range(1, ws.max_column + 1)],
        })
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        media = [n for n in names if n.startswith("xl/media/") and not n.endswith("/")]
        anchors = 0
        for n in names:
            if n.startswith("xl/drawings/drawing") and n.endswith(".xml"):
                anchors += len(re.findall(r"<xdr:(?:oneCellAnchor|twoCellAnchor)", z.read(n).decode("utf8")))
    print(json.dumps({
        "sheets": wb.sheetnames,
        "merged": sorted(str(m) for m in ws.merged_cells.ranges),
        "freeze": ws.freeze_panes,
        "widths": {k: ws.column_dimensions[k].width for k in ("A", "B")},
        "title": ws.cell(row=1, column=1).value,
        "headers": headers,
        "headerBold": [bool(ws.cell(row=2, column=c).font.b) for c in range(1, 3)],
        "rows": rows,
        "media": media,
        "anchors": anchors,
    }))


if __name__ == "__main__":
    main(sys.argv[1])
