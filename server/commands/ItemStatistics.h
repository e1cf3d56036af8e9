#pragma once
// Per-question statistics of one test's graded sheets: how many pupils
// earned the full points of each question (facility), how much better the
// strongest pupils did on it than the weakest (discrimination), and how
// often each variant of a choice question was picked.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Answers.h"
#include "core/Question.h"

struct TItemVariant {
  std::string label;  // the variant's letter as the pupil saw it ("A", "B", ...)
  std::int32_t count = 0;  // sheets whose answer names this variant
};

struct TItemStat {
  std::int64_t id_file = 0;   // the base the question came from
  std::int64_t id_quest = 0;  // the question's FQuestionID
  std::string text;           // the question as plain text; empty when its base is gone
  std::int32_t answered = 0;  // sheets that hold the question
  std::int32_t full = 0;      // of them, sheets with the question's full points
  std::int32_t skipped = 0;   // of them, sheets with no answer given
  double facility = 0;        // full / answered
  // Facility in the upper group minus facility in the lower group; none with
  // fewer than two sheets.
  std::optional<double> discrimination;
  std::vector<TItemVariant> variants;  // choice questions only, in variant order
  bool tooEasy = false;                // facility > 0.9
  bool tooHard = false;                // facility < 0.2
  bool negative = false;               // discrimination < 0
};

// The installed question of a base with its place in the base (from 0), or
// null when the base or the question is no longer there.
struct TItemQuestion {
  const TQuestion* question = nullptr;
  int position = 0;
};
using ItemQuestionLookup = std::function<TItemQuestion(std::int64_t idFile, std::int64_t idQuest)>;

inline constexpr double kUpperLowerShare = 0.27;

// The statistics of sheets, given in the order of their results (oldest
// first). For each question the sheets that hold it are ranked by their
// total score (the sum of their answers' points) as a share of the maximum,
// best first; among equal shares the
// older result ranks higher. The upper and lower groups are the first and
// the last round(0.27 × n) of the n ranked sheets, at least one each.
// Questions come base by base in the order bases first appear, and within a
// base in the base's own order (questions the base no longer holds last).
std::vector<TItemStat> computeItemStatistics(const std::vector<TUserAnswer>& sheets,
                                             const ItemQuestionLookup& lookup);

// A question or variant text as plain text on one line: markup and picture
// tags removed, entities decoded, line breaks and runs of blanks made one
// blank.
std::string ItemPlainText(std::string_view html);
