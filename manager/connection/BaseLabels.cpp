/*
 * Builds display names for question bases and recovers the day packed into a base's id_file.
 * Labels are made in three passes: subject and theme, then author and day for names that repeat,
 * then the raw id for names that still repeat.
 */
#include "manager/connection/BaseLabels.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "core/Text.h"
#include "records/JsonRows.h"

namespace lumora::manager {

std::string baseMadeOn(std::int64_t idFile) {
  if (idFile <= 0) return {};
  // Two integer divisions drop the random part and the fraction digits; an id below 10^11 gives
  // day 0, which falls outside the accepted years and returns empty.
  const std::int64_t day = idFile / 100000 / 1000000;
  using namespace std::chrono;
  const year_month_day date{sys_days{year{1899} / December / 30} + days{day}};
  // Bases are made by a program of this century; other numbers are no day.
  if (!date.ok() || date.year() < year{1990} || date.year() > year{2200}) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return text;
}

std::vector<std::string> baseLabels(const nlohmann::ordered_json& bases) {
  // A negative rowCount is treated as no rows.
  const int count = std::max(0, lumora::rowCount(bases));
  std::vector<std::string> labels(static_cast<std::size_t>(count));
  std::vector<std::string> ids(labels.size());
  for (int i = 0; i < count; ++i) {
    const std::string subject = lumora::rowValue(bases, i, "subject");
    const std::string theme = lumora::rowValue(bases, i, "theme");
    labels[static_cast<std::size_t>(i)] = theme.empty() ? subject : subject + ", " + theme;
    ids[static_cast<std::size_t>(i)] = lumora::rowValue(bases, i, "id_file");
  }
  const auto repeated = [&labels] {
    std::map<std::string, int> seen;
    for (const std::string& l : labels) ++seen[l];
    return seen;
  };
  std::map<std::string, int> seen = repeated();
  for (int i = 0; i < count; ++i) {
    std::string& label = labels[static_cast<std::size_t>(i)];
    // Counts are taken before any label changes, so every copy of a repeated name gets its suffix.
    if (seen[label] < 2) continue;
    std::int64_t id = 0;
    const std::string day = lumora::ParseInt64(ids[static_cast<std::size_t>(i)], id) ? baseMadeOn(id) : std::string();
    const std::string author = lumora::Trim(lumora::rowValue(bases, i, "author"));
    std::string extra = author;
    if (!day.empty()) extra += (extra.empty() ? "" : ", ") + day;
    if (!extra.empty()) label += " (" + extra + ")";
  }
  // Recounted after suffixing: two bases by the same author on the same day still read alike and
  // get their id in brackets.
  seen = repeated();
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (seen[labels[i]] > 1) labels[i] += " [" + ids[i] + "]";
  return labels;
}

}  // namespace lumora::manager
