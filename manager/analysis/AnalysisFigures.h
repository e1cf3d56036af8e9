#pragma once
// The figures behind the analysis charts, worked out from the server's
// replies without any widget: facility per question base from the item
// analysis, and the score and mark distribution of a results list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::manager {

struct BaseFacility {
  std::int64_t idFile = 0;
  std::string name;    // the installed base's label (BaseLabels.h), else "База <id>"
  std::int64_t right = 0;  // points scored on the base's questions
  std::int64_t count = 0;  // points possible
  double facility = 0;     // right / count; 0 when count is 0
};

// The "analysdata" payload ([{"id_file","right","count"}…]) with names from
// the rows of the bases list. False when the payload is no such array.
bool readBaseFacility(std::string_view payload, const nlohmann::ordered_json& bases,
                      std::vector<BaseFacility>& out);

inline constexpr int kScoreBins = 10;

struct ScoreDistribution {
  // Results by score as a share of the maximum: bin k holds shares from
  // 10·k % up to, not including, 10·(k+1) %; the last bin includes 100 %.
  std::vector<int> bins = std::vector<int>(kScoreBins, 0);
  // Results by mark, marks in ascending order (numbers as numbers, then
  // texts); a result without a mark counts under "".
  std::vector<std::pair<std::string, int>> marks;
  int counted = 0;  // results with a maximum above 0
  int skipped = 0;  // results whose score or maximum is no number, or maximum 0
  double meanShare = 0;  // mean share of the counted results, 0..1
};

// From the rows of a results list (members ball, maxball, result).
ScoreDistribution scoreDistribution(const nlohmann::ordered_json& rows);

// The bin's percent range, short enough for an axis: "0–9", … "90–100".
std::string scoreBinLabel(int bin);

// A number in an item-statistics cell ("0.67", "-1.00"); 0 with ok false
// for an empty or damaged cell.
double cellNumber(const std::string& text, bool* ok = nullptr);

}  // namespace lumora::manager
