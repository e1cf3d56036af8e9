/*
 * Checks that the mark bands cover scores 0 to maximum exactly once and lists each problem as a
 * Russian phrase. Inverted bands are reported and dropped. The rest are sorted by start and then
 * by end and swept once: next tracks the lowest unmarked score and reach the band reaching
 * highest, so gaps and overlaps are found in one pass.
 */
#include "records/MarkBands.h"

#include <algorithm>

namespace lumora {

namespace {

std::string range(std::int64_t from, std::int64_t to) {
  return from == to ? "балл " + std::to_string(from) : "баллы " + std::to_string(from) + "–" + std::to_string(to);
}

// "баллы 4–5 не дают", "балл 9 не даёт": the verb agrees with the range.
std::string noMark(std::int64_t from, std::int64_t to) {
  return range(from, to) + (from == to ? " не даёт никакой оценки" : " не дают никакой оценки");
}

std::string twoMarks(std::int64_t from, std::int64_t to) {
  return range(from, to) + (from == to ? " даёт сразу две оценки: " : " дают сразу две оценки: ");
}

std::string named(const MarkBand& band) {
  return "«" + band.mark + "» (" + std::to_string(band.from) + "–" + std::to_string(band.to) + ")";
}

}  // namespace

std::vector<std::string> markBandProblems(std::vector<MarkBand> bands, std::int64_t maximum) {
  std::vector<std::string> problems;
  if (maximum <= 0) {
    problems.push_back("в тесте нет ни одного задания, за которое даётся балл");
    return problems;
  }
  if (bands.empty()) {
    problems.push_back("у теста нет ни одной оценки (баллы 0–" + std::to_string(maximum) + ")");
    return problems;
  }
  std::vector<MarkBand> valid;
  for (const MarkBand& b : bands) {
    if (b.from > b.to)
      problems.push_back("оценка «" + b.mark + "»: «от» " + std::to_string(b.from) + " больше, чем «до» " +
                         std::to_string(b.to));
    else
      valid.push_back(b);
  }
  std::stable_sort(valid.begin(), valid.end(),
                   [](const MarkBand& a, const MarkBand& b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
  std::int64_t next = 0;  // the lowest score not yet given a mark
  const MarkBand* reach = nullptr;  // the band reaching highest so far
  // With maximum 10 and bands 0–4, 3–6 and 8–12, band 3–6 overlaps 0–4 on scores 3–4, then 8–12
  // leaves score 7 unmarked. next ends at 13, so no trailing gap is reported.
  for (const MarkBand& b : valid) {
    if (b.from > next && next <= maximum)
      problems.push_back(noMark(next, std::min(b.from - 1, maximum)));
    if (reach && b.from <= reach->to) {
      // Scores past the maximum or below 0 cannot happen: overlap there is harmless.
      const std::int64_t lo = std::max<std::int64_t>(b.from, 0), hi = std::min({b.to, reach->to, maximum});
      if (lo <= hi)
        problems.push_back(twoMarks(lo, hi) + named(*reach) + " и " + named(b));
    }
    next = std::max(next, b.to + 1);
    // Only a band reaching further replaces reach, so each overlap is paired with the band that
    // covers the most so far.
    if (!reach || b.to > reach->to) reach = &b;
  }
  if (next <= maximum) problems.push_back(noMark(next, maximum));
  return problems;
}

std::string markBandMessage(const std::vector<std::string>& problems) {
  std::string text;
  // Problems are joined with "; ", and no problems give an empty text.
  for (const std::string& p : problems) text += (text.empty() ? "" : "; ") + p;
  return text;
}

}  // namespace lumora
