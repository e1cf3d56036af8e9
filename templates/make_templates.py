"""Makes the spreadsheet templates main.xlsx (results list) and svodn.xlsx
(summary) beside this script. Run it again after changing the layout and
commit the .xlsx files; the program reads them, it never runs this.

Placeholders are "<" + name + ">": <now> and <subj> anywhere; row 3 of the
first sheet names one row member per cell (or holds a formula over its own
row) and becomes one row per result.
In svodn.xlsx, <subj*> becomes one column per test of the summary."""
import os

from openpyxl import Workbook
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

HERE = os.path.dirname(os.path.abspath(__file__))
THIN = Side(style="thin")
BOX = Border(left=THIN, right=THIN, top=THIN, bottom=THIN)
HEAD_FILL = PatternFill("solid", fgColor="FFD9E1F2")
SCORE_FILL = PatternFill("solid", fgColor="FFFFF2CC")


def title(ws, text, last_column):
    ws["A1"] = text
    ws["A1"].font = Font(bold=True, size=14)
    ws.merge_cells(start_row=1, start_column=1, end_row=1, end_column=last_column)


def header(ws, captions):
    for column, caption in enumerate(captions, start=1):
        cell = ws.cell(row=2, column=column, value=caption)
        cell.font = Font(bold=True)
        cell.fill = HEAD_FILL
        cell.border = BOX
        cell.alignment = Alignment(horizontal="center", vertical="center", wrap_text=True)


def data_row(ws, members, centred=(), filled=()):
    for column, member in enumerate(members, start=1):
        cell = ws.cell(row=3, column=column, value="<%s>" % member)
        cell.border = BOX
        if member in centred:
            cell.alignment = Alignment(horizontal="center")
        if member in filled:
            cell.fill = SCORE_FILL


def widths(ws, values):
    for column, width in enumerate(values, start=1):
        ws.column_dimensions[chr(ord("A") + column - 1)].width = width


def signature(ws, row, last_column):
    ws.cell(row=row, column=1, value="Ответственный: ____________________ / ____________________ /")
    ws.merge_cells(start_row=row, start_column=1, end_row=row, end_column=last_column)


def main_template():
    book = Workbook()
    ws = book.active
    ws.title = "Ведомость"
    members = ["num", "user_name", "group_name", "test_name", "result", "ball", "maxball",
               "timecount", "test_date", "info"]
    title(ws, "Ведомость результатов тестирования на <now>", len(members) + 1)
    header(ws, ["№", "ФИО", "Класс", "Тест", "Оценка", "Балл", "Макс.", "Время", "Дата", "IP адрес", "%"])
    data_row(ws, members, centred=("num", "result", "ball", "maxball", "timecount"), filled=("ball",))
    # A formula of row 3 is repeated on every result's row.
    ws["K3"] = '=IF(G3>0,F3/G3,"")'
    ws["K3"].number_format = "0%"
    ws["K3"].border = BOX
    ws["K3"].alignment = Alignment(horizontal="center")
    widths(ws, [6, 32, 10, 30, 8, 8, 8, 10, 20, 16, 7])
    ws["E5"] = "Средний балл:"
    ws["E5"].font = Font(bold=True)
    # Rounded in the value itself, not only on screen: a program that reads
    # the number gets the one the sheet shows.
    ws["F5"] = "=ROUND(AVERAGE(F3:F3),1)"
    ws["F5"].number_format = "0.0"
    signature(ws, 7, 6)
    info = book.create_sheet("Сведения")
    info["A1"] = "Сформировано <now>"
    info["A2"] = "Предметы: <subj>"
    book.save(os.path.join(HERE, "main.xlsx"))


def svodn_template():
    book = Workbook()
    ws = book.active
    ws.title = "Сводный отчет"
    title(ws, "Сводный отчет на <now>", 5)
    header(ws, ["№", "ФИО", "Класс", "Предмет", "Всего"])
    data_row(ws, ["num", "user_name", "group_name", "subj*", "summa"],
             centred=("num", "subj*", "summa"), filled=("summa",))
    widths(ws, [6, 32, 10, 12, 10])
    ws["A5"] = "Предметы: <subj>"
    ws["A5"].alignment = Alignment(wrap_text=True, vertical="top")
    ws.merge_cells("A5:E5")
    ws.row_dimensions[5].height = 45
    signature(ws, 7, 5)
    book.save(os.path.join(HERE, "svodn.xlsx"))


if __name__ == "__main__":
    main_template()
    svodn_template()
