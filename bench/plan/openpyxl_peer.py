#!/usr/bin/env python3
"""The peer of the workbook benchmark: openpyxl writes the same workbook the
program wrote (every cell's value, font, fill, border and alignment, the
merged ranges, the column widths and the frozen panes), read from that file
beforehand so only the writing is timed. Prints the times in ms as JSON."""

import io
import json
import sys
import time

import openpyxl
from copy import copy


def main(path, runs):
    src = openpyxl.load_workbook(path).worksheets[0]
    cells = []
    for row in src.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            cells.append((c.row, c.column, c.value, copy(c.font), copy(c.fill), copy(c.border), copy(c.alignment)))
    merges = [str(m) for m in src.merged_cells.ranges]
    widths = {k: d.width for k, d in src.column_dimensions.items()}
    freeze = src.freeze_panes
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = src.title
        for k, w in widths.items():
            ws.column_dimensions[k].width = w
        for r, col, value, font, fill, border, alignment in cells:
            c = ws.cell(row=r, column=col, value=value)
            c.font = font
            c.fill = fill
            c.border = border
            c.alignment = alignment
        for m in merges:
            ws.merge_cells(m)
        ws.freeze_panes = freeze
        wb.save(io.BytesIO())
        times.append((time.perf_counter() - t0) * 1000)
    print(json.dumps({"cells": len(cells), "ms": times}))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3)
