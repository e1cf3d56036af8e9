// Item statistics over graded answer sheets.
#include "server/commands/ItemStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <utility>

#include "core/Text.h"

namespace {

// The sheet's score as a share of its maximum, from its answers, so that a
// sheet without its totals ranks the same.
double sheetShare(const TUserAnswer& sheet) {
  std::int64_t got = 0;
  std::int64_t max = 0;
  for (const TAnswer& a : sheet.answers) {
    got += a.user_ball;
    max += a.max_ball;
  }
  // A sheet with no points available ranks as 0, the lowest share.
  return max > 0 ? static_cast<double>(got) / static_cast<double>(max) : 0.0;
}

// A question worth 0 points never counts as answered in full.
bool fullMarks(const TAnswer& a) { return a.max_ball > 0 && a.user_ball >= a.max_ball; }

// The variant ids an answer key names ("37,45," names 37 and 45).
std::set<std::int64_t> namedVariants(std::string_view key) {
  // Pieces that do not parse are skipped and duplicates count once; for "37,45," the loop ends at
  // the trailing comma without an empty piece.
  std::set<std::int64_t> ids;
  std::size_t start = 0;
  while (start < key.size()) {
    std::size_t end = key.find(',', start);
    if (end == std::string_view::npos) end = key.size();
    std::int64_t id = 0;
    if (lumora::ParseInt64(lumora::Trim(key.substr(start, end - start)), id)) ids.insert(id);
    start = end + 1;
  }
  return ids;
}

struct Occurrence {
  std::size_t sheet;  // index into the sheets
  // Points into the caller's sheets, so these stay valid only while the sheets vector is not
  // changed.
  const TAnswer* answer;
};

}  // namespace

std::string ItemPlainText(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    // An [img]...[/img] block, a tag and the two characters backslash-n each become one space; an
    // unclosed block or tag drops the rest of the text.
    if (html.compare(i, 5, "[img]") == 0) {
      const std::size_t end = html.find("[/img]", i);
      i = end == std::string_view::npos ? html.size() : end + 6;
      text += ' ';
    } else if (html[i] == '<') {
      const std::size_t end = html.find('>', i);
      i = end == std::string_view::npos ? html.size() : end + 1;
      text += ' ';
    } else if (html.compare(i, 2, "\\n") == 0) {
      i += 2;
      text += ' ';
    } else {
      text += html[i++];
    }
  }
  for (const auto& [entity, plain] : {std::pair{"&nbsp;", " "}, std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"},
                                      std::pair{"&quot;", "\""}, std::pair{"&#39;", "'"}})
    text = lumora::ReplaceAll(std::move(text), entity, plain);
  // Last, so that "&amp;lt;" stays the text "&lt;".
  text = lumora::ReplaceAll(std::move(text), "&amp;", "&");
  std::string oneLine;
  bool blank = false;
  // Runs of whitespace shrink to one space and the leading and trailing ones are dropped: "  a \n
  // b " becomes "a b".
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = true;
      continue;
    }
    if (blank && !oneLine.empty()) oneLine += ' ';
    blank = false;
    oneLine += c;
  }
  return oneLine;
}

std::vector<TItemStat> computeItemStatistics(const std::vector<TUserAnswer>& sheets,
                                             const ItemQuestionLookup& lookup) {
  // Questions by (base, question) in order of first appearance.
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Occurrence>> seen;
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    for (const TAnswer& a : sheets[s].answers) {
      const auto key = std::make_pair(a.id_file, a.id);
      auto& list = seen[key];
      if (list.empty()) order.push_back(key);
      // A question drawn twice into one sheet counts once, by its first answer.
      if (std::none_of(list.begin(), list.end(), [&](const Occurrence& o) { return o.sheet == s; }))
        list.push_back({s, &a});
    }
  }

  std::vector<TItemStat> stats;
  std::vector<int> places;  // each question's place in its base; unknown ones last
  for (const auto& key : order) {
    const std::vector<Occurrence>& occurrences = seen[key];
    // Without a lookup, or when it finds nothing, the question has no text and no variant counts,
    // and it sorts last within its base.
    const TItemQuestion found = lookup ? lookup(key.first, key.second) : TItemQuestion{};
    const TQuestion* question = found.question;
    TItemStat stat;
    stat.id_file = key.first;
    stat.id_quest = key.second;
    if (question) stat.text = ItemPlainText(question->FQuestion);
    // answered counts sheets, not answers. Sheets with an empty key are counted here and also as
    // skipped.
    stat.answered = static_cast<std::int32_t>(occurrences.size());
    for (const Occurrence& o : occurrences) {
      if (fullMarks(*o.answer)) ++stat.full;
      if (lumora::Trim(o.answer->key).empty()) ++stat.skipped;
    }
    // For example, 7 full answers out of 10 sheets give 0.7.
    stat.facility = stat.answered > 0 ? static_cast<double>(stat.full) / stat.answered : 0.0;

    // With fewer than two sheets, discrimination stays unset and the question cannot be flagged as
    // negative.
    if (occurrences.size() >= 2) {
      std::vector<Occurrence> ranked = occurrences;  // already oldest first
      // The stable sort keeps earlier sheets ahead of later ones with an equal share.
      std::stable_sort(ranked.begin(), ranked.end(), [&](const Occurrence& a, const Occurrence& b) {
        return sheetShare(sheets[a.sheet]) > sheetShare(sheets[b.sheet]);
      });
      const std::size_t n = ranked.size();
      // group is n times kUpperLowerShare rounded to the nearest whole number, but never less than
      // 1, so with n = 2 the top and bottom groups are one sheet each.
      const std::size_t group =
          std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kUpperLowerShare * static_cast<double>(n))));
      auto facilityOf = [&](std::size_t from, std::size_t to) {
        std::size_t full = 0;
        for (std::size_t i = from; i < to; ++i) full += fullMarks(*ranked[i].answer) ? 1 : 0;
        return static_cast<double>(full) / static_cast<double>(to - from);
      };
      // Facility of the top group minus that of the bottom group, between -1 and 1: top 3 of 3 and
      // bottom 1 of 3 give about 0.667.
      stat.discrimination = facilityOf(0, group) - facilityOf(n - group, n);
    }

    if (question && (question->FQuestionType == kKindOne || question->FQuestionType == kKindMany)) {
      for (const TVariant& v : question->FVariants) {
        TItemVariant item{question->getVarShortName(v.id), 0};
        // Counts the sheets whose key names this variant; a key naming it twice still counts once.
        for (const Occurrence& o : occurrences) item.count += namedVariants(o.answer->key).count(v.id) ? 1 : 0;
        stat.variants.push_back(std::move(item));
      }
    }
    // These use the facility computed above; answered is at least 1 for every question listed.
    stat.tooEasy = stat.facility > 0.9;
    stat.tooHard = stat.facility < 0.2;
    stat.negative = stat.discrimination && *stat.discrimination < 0;
    stats.push_back(std::move(stat));
    // Unknown questions get the largest int as their place, so they follow the known ones of their
    // base.
    places.push_back(question ? found.position : std::numeric_limits<int>::max());
  }

  // Base by base in order of first appearance, each in its own order.
  std::vector<std::int64_t> baseOrder;
  for (const auto& s : stats)
    if (std::find(baseOrder.begin(), baseOrder.end(), s.id_file) == baseOrder.end()) baseOrder.push_back(s.id_file);
  std::vector<std::size_t> index(stats.size());
  std::iota(index.begin(), index.end(), 0);
  auto rank = [&](std::size_t i) {
    return std::make_pair(std::find(baseOrder.begin(), baseOrder.end(), stats[i].id_file) - baseOrder.begin(),
                          places[i]);
  };
  // Sorts by the base's first appearance and then by place; equal places keep the order of first
  // appearance.
  std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  std::vector<TItemStat> sorted;
  sorted.reserve(stats.size());
  for (std::size_t i : index) sorted.push_back(std::move(stats[i]));
  return sorted;
}
