#pragma once
// Spreadsheet files made by the program: the results list and the summary
// through their template workbooks, and plain one-sheet tables for the
// other views. Written directly as .xlsx; no office program is needed.
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/DataInfo.h"

namespace lumora::manager {

inline const QString kNoDataText = "Нет данных";
inline const QString kReportDone = "Ведомость сформирована, желаете открыть?";
inline const QString kReportFailed = "Ошибка формирования ведомости, попробуйте еще раз";

// Exports the rows of table "results" or "svodn" through its template;
// columns are the reply's column list (fields and captions). "num" numbers
// the rows, members with "_date" in their name are day numbers written as
// dates, the summary's "subj<k>" columns fill the template's "<subj*>"
// column. False with a reason when nothing was written.
bool exportTable(const QString& templatePath, const QString& target, const std::string& table,
                 const std::vector<TColumnInfo>& columns, const nlohmann::ordered_json& rows,
                 const QString& legend, const QDate& today, QString& error);

// One row member as the value of a cell: numbers for numeric text, a date
// and time for "_date" members holding a day number, text otherwise.
QVariant cellValue(const std::string& field, const nlohmann::ordered_json& value);

// A plain one-sheet workbook (headers in bold row 1, typed cells below), for
// other views. Numbers stay numbers, QDate and QDateTime become dates, all
// else is text. False with a reason when nothing was written.
bool writeTableXlsx(const QString& target, const QString& sheetTitle, const QStringList& headers,
                    const std::vector<std::vector<QVariant>>& rows, QString& error);

// The template workbook for table "results" or "svodn", in the
// installation's templates folder beside the program folder; empty for any
// other table.
QString templatePath(const QString& programDir, const std::string& table);

}  // namespace lumora::manager
