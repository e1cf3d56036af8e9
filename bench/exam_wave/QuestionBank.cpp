/*
 * Builds the wave's bases through TQuestion's own setters and gives the load generator an
 * independent view of right answers. AnswerKeys loads an installed base file from basesDir_ the
 * first time one of its questions is looked up. It keeps the base alive in bases_ and an
 * identity-to-question map in index_ that points into that base. drawAnswer builds an answer
 * string from a question's key, scoreAnswer scores it on a copy of the question, and expectedMark
 * picks the mark rule for a total score.
 */
#include "bench/exam_wave/QuestionBank.h"

#include <algorithm>
#include <filesystem>

namespace wave {

namespace {

// Variants are passed in with id 0. The keys below are built afterwards from whatever ids
// FVariants then holds, never from these literal zeros.
std::unique_ptr<TQuestion> question(std::string_view kind, const std::string& text,
                                    const std::vector<std::pair<std::string, int>>& variants) {
  auto q = std::make_unique<TQuestion>();
  q->FQuestionType = std::string(kind);
  q->SetQuestion(text);
  for (const auto& [value, index] : variants) q->AddVariant(TVariant{0, value, index});
  return q;
}

// positions index FVariants directly, and each id is followed by a comma as keys require. For
// example, positions {0, 2} holding ids 5 and 7 give "5,7,".
std::string idList(const TQuestion& q, const std::vector<int>& positions) {
  std::string key;
  for (int p : positions) key += std::to_string(q.FVariants[static_cast<std::size_t>(p)].id) + ",";
  return key;
}

const char* kWords[] = {"сорок", "девять", "семнадцать", "двенадцать", "сто", "восемь", "тридцать"};

}  // namespace

std::unique_ptr<TQuestionBase> makeWaveBase(const std::string& theme, int perKind) {
  auto base = std::make_unique<TQuestionBase>();
  base->SetInfo("Математика", theme, "", 0);
  base->FInfo.author = "exam_wave";
  base->FInfo.version = 1;
  for (int i = 0; i < perKind; ++i) {
    const std::string n = std::to_string(i + 1);
    // The right sum 2(i+1) sits at position 0, and the other three values are 2i+3, i and 3(i+1).
    // For the second task (n = 2) the variants read 4, 5, 1 and 6.
    auto one = question(kKindOne, "Задание " + n + ": сколько будет " + n + " + " + n + "?",
                        {{std::to_string(2 * (i + 1)), 0}, {std::to_string(2 * i + 3), 0},
                         {std::to_string(i), 0}, {std::to_string(3 * (i + 1)), 0}});
    one->SetKey(idList(*one, {0}));
    // Positions 0 and 2 hold 2 and 4+2i, which are both even; the values 3, 7 and 9 are odd.
    auto many = question(kKindMany, "Задание " + n + ": какие числа чётные?",
                         {{"2", 0}, {"3", 0}, {std::to_string(4 + 2 * i), 0}, {"7", 0}, {"9", 0}});
    many->SetKey(idList(*many, {0, 2}));
    // The values n, i+10, i+100 and i+1000 are already in ascending order because n = i+1 < i+10.
    // The key therefore lists the positions in their stored order, 0,1,2,3.
    auto seq = question(kKindSequence, "Задание " + n + ": расположите по возрастанию.",
                        {{n, 0}, {std::to_string(i + 10), 0}, {std::to_string(i + 100), 0},
                         {std::to_string(i + 1000), 0}});
    seq->SetKey(idList(*seq, {0, 1, 2, 3}));
    auto match = question(kKindMatch, "Задание " + n + ": сопоставьте число и его квадрат.",
                          {{"2", 0}, {"3", 0}, {"4", 0}, {"9", 1}, {"4", 1}, {"16", 1}, {"25", 1}});
    const auto& v = match->FVariants;
    match->SetKey(std::to_string(v[0].id) + "=" + std::to_string(v[4].id) + "," + std::to_string(v[1].id) +
                  "=" + std::to_string(v[3].id) + "," + std::to_string(v[2].id) + "=" +
                  std::to_string(v[5].id) + ",0=" + std::to_string(v[6].id) + ",");
    auto text = question(kKindText, "Задание " + n + ": запишите число словом.",
                         {{kWords[i % (sizeof kWords / sizeof *kWords)], 0}});
    // The five kinds are added in a fixed order for each task, so the base holds 5 × perKind
    // questions: one, many, sequence, match and text, in turn.
    base->addQuestion(std::move(one));
    base->addQuestion(std::move(many));
    base->addQuestion(std::move(seq));
    base->addQuestion(std::move(match));
    base->addQuestion(std::move(text));
  }
  return base;
}

const TQuestion* AnswerKeys::find(const TestQuestion& q, std::string& error) {
  // bases_ and index_ are filled together, so a base is loaded at most once per AnswerKeys. A
  // failed load caches nothing, and the next lookup tries the file again.
  auto it = index_.find(q.idFile);
  if (it == index_.end()) {
    std::unique_ptr<TQuestionBase> base;
    const std::string file =
        (std::filesystem::path(basesDir_) / (std::to_string(q.idFile) + ".jsc")).string();
    if (!LoadBase(base, file)) {
      error = "cannot load installed base " + file;
      return nullptr;
    }
    auto& byId = index_[q.idFile];
    // A question named by an identity that two questions share cannot be
    // told apart: null marks it, so that it is reported, not guessed.
    for (const auto& question : base->FQuestions) {
      // emplace reports whether the identity is new. A second occurrence sets the entry to null,
      // and any later occurrence finds it already null and leaves it that way.
      auto [slot, fresh] = byId.emplace(question->FQuestionID, question.get());
      if (!fresh) slot->second = nullptr;
    }
    bases_[q.idFile] = std::move(base);
    // The lookup is done again because the entry was created through operator[] and no iterator to
    // it is held.
    it = index_.find(q.idFile);
  }
  auto found = it->second.find(q.id);
  if (found == it->second.end()) {
    error = "question " + std::to_string(q.id) + " is not in base " + std::to_string(q.idFile);
    return nullptr;
  }
  // A duplicated identity returns null with error set, the same as a question that is missing.
  // Callers test the pointer.
  if (!found->second) error = "base " + std::to_string(q.idFile) + " holds question " + std::to_string(q.id) + " twice";
  return found->second;
}

std::string drawAnswer(const TQuestion& q, bool right, std::mt19937_64& rng) {
  const auto& v = q.FVariants;
  // When the question has no variant, the answer is empty. Otherwise a right answer is the stored
  // word, and a wrong one is a fixed phrase.
  if (q.FQuestionType == kKindText) {
    if (v.empty()) return {};
    // The page sends the typed text with the key separator.
    return right ? v[0].value + "," : std::string("не знаю,");
  }
  // For every other kind, a right answer is the key exactly as stored.
  if (right) return q.FKey;
  std::vector<std::string> keyIds;
  // Takes fields 1, 2, … of the key split at commas, stopping at the first empty one. A key such
  // as "10,12," thus gives the ids 10 and 12.
  for (int n = 1;; ++n) {
    std::string entry = ExtractField(q.FKey, n, ',');
    if (entry.empty()) break;
    keyIds.push_back(entry);
  }
  std::string wrong;
  if (q.FQuestionType == kKindSequence || q.FQuestionType == kKindMatch) {
    // Two entries swapped: a sequence out of order, or pairs crossed.
    std::vector<std::string> ids;
    for (const auto& e : keyIds) ids.push_back(e);
    if (ids.size() >= 2) {
      if (q.FQuestionType == kKindMatch) {
        // For a match key, the right-hand sides of the first two pairs are exchanged. substr(eq)
        // keeps the "=" with the right side, so "10=14,11=13" becomes "10=13,11=14".
        const std::size_t eq0 = ids[0].find('=');
        const std::size_t eq1 = ids[1].find('=');
        if (eq0 != std::string::npos && eq1 != std::string::npos) {
          ids[0] = keyIds[0].substr(0, eq0) + keyIds[1].substr(eq1);
          ids[1] = keyIds[1].substr(0, eq1) + keyIds[0].substr(eq0);
        }
      } else {
        // b is always a different position from a: adding an offset of 1..size-1 modulo size never
        // returns to a. With 4 entries and a = 3, the offsets 1..3 give b in 0..2.
        const std::size_t a = rng() % ids.size();
        const std::size_t b = (a + 1 + rng() % (ids.size() - 1)) % ids.size();
        std::swap(ids[a], ids[b]);
      }
    }
    for (const auto& e : ids) wrong += e + ",";
  } else {
    // One or more variants, never all the key's: the variants outside the
    // key, or the key with one entry left out.
    if (rng() % 2 == 0 && keyIds.size() >= 2) {
      const std::size_t drop = rng() % keyIds.size();
      for (std::size_t i = 0; i < keyIds.size(); ++i)
        if (i != drop) wrong += keyIds[i] + ",";
    } else {
      for (const auto& variant : v) {
        const std::string id = std::to_string(variant.id);
        if (std::find(keyIds.begin(), keyIds.end(), id) == keyIds.end()) {
          wrong += id + ",";
          if (q.FQuestionType == kKindOne) break;
        }
      }
    }
  }
  return wrong;
}

std::int32_t scoreAnswer(const TQuestion& q, std::int32_t ball, const std::string& key) {
  TQuestion scored;
  // The question is scored on a copy, so the base question held by AnswerKeys keeps its own
  // points. Check then scores the key at ball points.
  q.CopyTo(scored);
  scored.SetBall(ball);
  return scored.Check(key);
}

std::string expectedMark(const std::vector<MarkRule>& rules, std::int32_t score) {
  const MarkRule* best = nullptr;
  // Only each rule's lower bound is compared with the score, and the result is empty when no rule
  // qualifies. With rules 0..11 and 12..20 of the same test and a score of 14, both qualify and
  // the larger upper bound picks 12..20.
  for (const MarkRule& r : rules) {
    if (r.from > score) continue;
    if (!best || r.idTest > best->idTest || (r.idTest == best->idTest && r.to > best->to)) best = &r;
  }
  return best ? best->mark : std::string();
}

}  // namespace wave
