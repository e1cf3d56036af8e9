/*
 * Turns server rows into chart figures: per-base right and count entries become answer shares
 * labelled by base, result rows become counts per score bin and per mark, and bins get percent
 * labels. Every value is read through numberOf, which accepts a JSON number or a text that is
 * entirely one number, and rejects non-finite values.
 */
#include "manager/analysis/AnalysisFigures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "core/Text.h"
#include "manager/connection/BaseLabels.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

// A JSON number or a text holding one (rows carry every value as text).
bool numberOf(const nlohmann::ordered_json& value, double& out) {
  if (value.is_number()) {
    out = value.get<double>();
    return std::isfinite(out);
  }
  if (!value.is_string()) return false;
  const std::string text = lumora::Trim(value.get<std::string>());
  if (text.empty()) return false;
  // from_chars must use the whole trimmed text, so "12abc" or "1 2" fail rather than give 12; a
  // leading '+' fails as well.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

}  // namespace

// Wraps the text as a JSON string so cells follow numberOf's rules; a failed read returns 0 and,
// when ok is given, sets it false.
double cellNumber(const std::string& text, bool* ok) {
  double value = 0;
  const bool read = numberOf(nlohmann::ordered_json(text), value);
  if (ok) *ok = read;
  return read ? value : 0.0;
}

// Fails as a whole, leaving out untouched, when the payload is not a JSON array or any entry lacks
// a numeric id_file, right or count; on success out is replaced. A base's name defaults to "База
// <id>" unless a row of bases has the same id_file text.
bool readBaseFacility(std::string_view payload, const nlohmann::ordered_json& bases, std::vector<BaseFacility>& out) {
  const nlohmann::ordered_json entries = nlohmann::ordered_json::parse(payload, nullptr, false);
  if (!entries.is_array()) return false;
  std::vector<BaseFacility> result;
  // Bases that share a name are told apart here, as the chart keeps one bar per name.
  const std::vector<std::string> labels = baseLabels(bases);
  for (const auto& e : entries) {
    if (!e.is_object()) return false;
    double idFile = 0, right = 0, count = 0;
    if (!numberOf(e.value("id_file", nlohmann::ordered_json()), idFile) ||
        !numberOf(e.value("right", nlohmann::ordered_json()), right) ||
        !numberOf(e.value("count", nlohmann::ordered_json()), count))
      return false;
    BaseFacility f;
    // Base ids exceed a double's exact range; read them as integers.
    const auto& id = e["id_file"];
    if (id.is_number_integer()) f.idFile = id.get<std::int64_t>();
    else if (!id.is_string() || !lumora::ParseInt64(lumora::Trim(id.get<std::string>()), f.idFile)) return false;
    // Fractional right and count are truncated toward zero.
    f.right = static_cast<std::int64_t>(right);
    f.count = static_cast<std::int64_t>(count);
    // Right 7 of count 20 gives 0.35; a count of zero or less gives 0.
    f.facility = f.count > 0 ? static_cast<double>(f.right) / static_cast<double>(f.count) : 0.0;
    f.name = "База " + std::to_string(f.idFile);
    for (int i = 0; i < lumora::rowCount(bases); ++i) {
      if (lumora::rowValue(bases, i, "id_file") != std::to_string(f.idFile)) continue;
      // labels is indexed by the row of bases, so the label follows the row whose id matched.
      f.name = labels[static_cast<std::size_t>(i)];
      break;
    }
    result.push_back(std::move(f));
  }
  out = std::move(result);
  return true;
}

// Rows without a numeric ball or a positive maxball are counted in skipped; every other row adds
// one to a bin, to the mean share and to its trimmed result text, which is empty when missing or
// not text.
ScoreDistribution scoreDistribution(const nlohmann::ordered_json& rows) {
  ScoreDistribution d;
  if (!rows.is_array()) return d;
  std::map<std::string, int> marks;
  double sum = 0;
  for (const auto& row : rows) {
    double ball = 0, maxball = 0;
    if (!row.is_object() || !numberOf(row.value("ball", nlohmann::ordered_json()), ball) ||
        !numberOf(row.value("maxball", nlohmann::ordered_json()), maxball) || maxball <= 0) {
      ++d.skipped;
      continue;
    }
    // A ball above maxball counts as a full share, and a negative one as zero.
    const double share = std::clamp(ball / maxball, 0.0, 1.0);
    // A whole tenth belongs to the bin it starts ("30 – 39 %" holds 30 %).
    const int bin = std::min(kScoreBins - 1, static_cast<int>(std::floor(share * kScoreBins + 1e-9)));
    ++d.bins[static_cast<std::size_t>(bin)];
    ++d.counted;
    sum += share;
    const auto mark = row.find("result");
    ++marks[mark != row.end() && mark->is_string() ? lumora::Trim(mark->get<std::string>()) : std::string()];
  }
  // Mean of counted shares; 0 when no row counted.
  d.meanShare = d.counted > 0 ? sum / d.counted : 0.0;
  for (const auto& m : marks) d.marks.push_back(m);
  // Numeric marks come first by value, so "2" precedes "10", then text marks in byte order; the
  // stable sort keeps map order for equal numbers such as "5" and "5.0".
  std::stable_sort(d.marks.begin(), d.marks.end(), [](const auto& a, const auto& b) {
    bool aNum = false, bNum = false;
    const double x = cellNumber(a.first, &aNum), y = cellNumber(b.first, &bNum);
    if (aNum != bNum) return aNum;  // numbers first
    return aNum ? x < y : a.first < b.first;
  });
  return d;
}

// Bounds by integer division: with ten bins, bin 3 gives "30–39", and the last bin ends at 100
// instead of 99.
std::string scoreBinLabel(int bin) {
  const int from = bin * 100 / kScoreBins;
  const int to = bin == kScoreBins - 1 ? 100 : (bin + 1) * 100 / kScoreBins - 1;
  return std::to_string(from) + "–" + std::to_string(to);
}

}  // namespace lumora::manager
