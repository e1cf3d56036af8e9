#pragma once
// The texts the results tools send to the server and write to files, kept
// apart from the windows so they can be checked against a real server.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::manager {

// Days since 30 Dec 1899 with the time of day as the fraction, written with "." and
// enough digits to keep the second (the server parses it back).
std::string dayNumberText(const QDateTime& local);

struct ResultFilterChoice {
  std::optional<QDateTime> from, to;  // both set when the date row is ticked
  std::optional<std::int64_t> testId, groupId, userId;
};

// " ORDER BY id DESC" when nothing is chosen, else " WHERE 1=1 ... ORDER BY"
// the pupils' names (a class list on paper) or the newest first (the
// window's list, which a filter narrows without reordering).
enum class ResultOrder { ByName, NewestFirst };
std::string resultsFilter(const ResultFilterChoice& choice, ResultOrder order = ResultOrder::ByName);

// Which of a pupil's attempts at a test the summary counts.
enum class SummaryAttempt { Best, Last, First };
// "best", "last", "first": the word the server reads and --attempt takes.
QString attemptWord(SummaryAttempt attempt);
// False when the word is none of the three.
bool parseAttemptWord(const QString& word, SummaryAttempt& attempt);
// "учтена лучшая попытка" and so on, for captions and the legend.
QString attemptNote(SummaryAttempt attempt);

// The "getsubj" condition and the "getdata" data text of the summary.
std::string summarySubjectsCondition(std::int64_t groupId, const QDateTime& from, const QDateTime& to);
std::string summaryData(const QDateTime& from, const QDateTime& to, const std::vector<std::int64_t>& testIds,
                        SummaryAttempt attempt = SummaryAttempt::Best);

// "1 - Алгебра, 2 - Физика" for the ticked subjects in list order.
QString subjectLegend(const QStringList& tickedNames);
// The legend and which attempt it counts: "1 - Алгебра; учтена лучшая попытка".
QString summaryLegend(const QStringList& tickedNames, SummaryAttempt attempt);

// The seven lines per result of the text list (test_name, test_date, user_name,
// group_name, ball, maxball), without line ends; throws nothing: a bad date gives "".
QStringList resultListLines(const nlohmann::ordered_json& rows);

// Writes lines to path as UTF-8 with a byte-order mark, each line ended by
// CR LF; false with the reason when the file cannot be written whole.
bool writeResultList(const QString& path, const QStringList& lines, QString& error);

}  // namespace lumora::manager
