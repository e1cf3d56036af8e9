"""Prints what openpyxl reads from a workbook as one JSON object, so the C++
tests can check the written file with an independent reader."""
import datetime
import json
import sys

import openpyxl


def cell_value(value):
    if isinstance(value, datetime.datetime):
        return value.strftime("%d.%m.%Y %H:%M:%S")
    if isinstance(value, datetime.date):
        return value.strftime("%d.%m.%Y")
    return value


def main(path):
    book = openpyxl.load_workbook(path)
    sheets = []
    for sheet in book.worksheets:
        cells = {}
        for row in sheet.iter_rows():
            for c in row:
                if c.value is None and c.style_id == 0:
                    continue
                cells[c.coordinate] = {
                    "value": cell_value(c.value),
                    "type": c.data_type,
                    "format": c.number_format,
                    "bold": bool(c.font.b),
                    "fill": c.fill.fgColor.rgb if c.fill.fill_type else None,
                    "border": bool(c.border.bottom.style),
                    "style": c.style_id,
                }
        sheets.append({
            "title": sheet.title,
            "cells": cells,
            "merged": sorted(str(r) for r in sheet.merged_cells.ranges),
            "protected": bool(sheet.protection.sheet),
            "password": sheet.protection.password or "",
            "selectLockedAllowed": not bool(sheet.protection.selectLockedCells),
            "selectUnlockedAllowed": not bool(sheet.protection.selectUnlockedCells),
            "maxRow": sheet.max_row,
            "maxColumn": sheet.max_column,
            "dimension": sheet.calculate_dimension(),
        })
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
