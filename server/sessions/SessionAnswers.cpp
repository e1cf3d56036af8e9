#include "server/sessions/SessionAnswers.h"

// Answer sheets: reading them, and keeping the answers a pupil saves while
// the test runs.
#include <stdexcept>
#include <vector>

#include "core/FileUtils.h"
#include "core/Text.h"
#include "records/JsonFields.h"
#include "server/sessions/SessionLocks.h"
#include "server/sessions/SessionPaths.h"
#include "server/sessions/SessionStore.h"
#include "server/sessions/Sessions.h"
#include "server/store/RowUtils.h"

namespace jf = lumora::jsonfields;

namespace {

bool answerFits(std::string_view key) {
  if (key.size() <= kMaxAnswerChars) return true;
  if (key.size() > 4 * kMaxAnswerChars) return false;
  std::size_t chars = 0;
  for (char c : key)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  return chars <= kMaxAnswerChars;
}

nlohmann::json parseSheetDocument(std::string_view json) {
  if (lumora::StartsWith(json, lumora::kUtf8Bom)) json.remove_prefix(lumora::kUtf8Bom.size());
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object() || !doc.contains("answers") || !doc["answers"].is_array())
    throw std::invalid_argument("not an answer sheet");
  for (const auto& a : doc["answers"])
    if (!a.is_object()) throw std::invalid_argument("not an answer sheet");
  return doc;
}

void readSheet(const nlohmann::json& doc, TUserAnswer& sheet) {
  TUserAnswer s;
  s.id_user = jf::ReadInt32(doc, "id_user");
  s.id_testing = jf::ReadInt32(doc, "id_testing");
  s.srs = jf::ReadInt64(doc, "srs");
  for (const auto& a : doc["answers"]) {
    TAnswer answer;
    answer.id = jf::ReadInt64(a, "id");
    answer.key = jf::ReadText(a, "key");
    answer.id_file = jf::ReadInt64(a, "id_file");
    answer.max_ball = jf::ReadInt32(a, "max_ball");
    answer.user_ball = jf::ReadInt32(a, "user_ball");
    s.answers.push_back(std::move(answer));
  }
  // A graded sheet carries its totals; a browser's sheet leaves them 0.
  s.fullBall = jf::ReadInt32(doc, "fullBall");
  s.allBall = jf::ReadInt32(doc, "allBall");
  s.mark = jf::ReadText(doc, "mark");
  s.time = jf::ReadInt32(doc, "time");
  sheet = std::move(s);
}

// Where an answer belongs in the test: a free place of the question whose
// id it names (the hinted place first, as one question may be drawn twice),
// else the hinted place (counted from 0) when it is free; count when it fits
// nowhere. The id decides, so a sheet in another order is graded right.
std::size_t placeOf(std::int64_t id, std::int64_t hint, const std::vector<bool>& taken, const TQuestionBase& test) {
  const std::size_t count = taken.size();
  const bool hinted = hint >= 0 && static_cast<std::uint64_t>(hint) < count;
  const auto place = static_cast<std::size_t>(hint);
  if (hinted && !taken[place] && test.FQuestions[place]->FQuestionID == id) return place;
  for (std::size_t i = 0; i < count; ++i)
    if (!taken[i] && test.FQuestions[i]->FQuestionID == id) return i;
  return hinted && !taken[place] ? place : count;
}

// The new sheet's answers, then the stored ones, each kept only when its
// place in the test is still free: a question answered again takes the new
// answer, the stored sheet keeps the rest, and an answer that fits no
// question is dropped. So the saved sheet never holds more answers than the
// test has questions, however many or odd the sheets sent.
void mergeInto(nlohmann::json& fresh, const nlohmann::json* stored, const TQuestionBase& test) {
  std::vector<bool> taken(static_cast<std::size_t>(test.QuestionsCount()), false);
  nlohmann::json kept = nlohmann::json::array();
  const auto keep = [&](const nlohmann::json& answers) {
    for (const auto& a : answers) {
      const std::size_t place = placeOf(jf::ReadInt64(a, "id"), jf::ReadInt64(a, "num") - 1, taken, test);
      if (place == taken.size() || taken[place]) continue;
      taken[place] = true;
      kept.push_back(a);
    }
  };
  keep(fresh["answers"]);
  if (stored) keep((*stored)["answers"]);
  fresh["answers"] = std::move(kept);
}

}  // namespace

void alignWithTest(TUserAnswer& sheet, const std::vector<std::int64_t>& hints, const TQuestionBase& test) {
  const std::size_t count = static_cast<std::size_t>(test.QuestionsCount());
  std::vector<TAnswer> aligned(count);
  std::vector<bool> taken(count, false);
  for (std::size_t k = 0; k < sheet.answers.size(); ++k) {
    const TAnswer& a = sheet.answers[k];
    const std::size_t place = placeOf(a.id, k < hints.size() ? hints[k] : -1, taken, test);
    if (place == count) continue;
    aligned[place] = a;
    taken[place] = true;
  }
  for (std::size_t i = 0; i < count; ++i) aligned[i].id = test.FQuestions[i]->FQuestionID;
  sheet.answers = std::move(aligned);
}

bool parseAnswers(std::string_view json, TUserAnswer& sheet) {
  readSheet(parseSheetDocument(json), sheet);
  return !sheet.answers.empty();
}

bool saveAnswers(ServerContext& ctx, std::string_view json, TUserAnswer& sheet,
                 std::string& errorMessage) {
  errorMessage.clear();
  nlohmann::json fresh = parseSheetDocument(json);
  readSheet(fresh, sheet);
  if (sheet.answers.empty()) return false;
  // Refused before anything else reads it: a long answer costs every later
  // step time, and the page itself stops far earlier.
  for (const TAnswer& a : sheet.answers)
    if (!answerFits(a.key)) {
      errorMessage = std::string(kMsgAnswerTooLong);
      return false;
    }

  const std::int32_t n = sheet.id_testing;
  // Without its personal test the session was closed, or never was: nothing
  // is kept, and the browser is told so.
  const auto test = personalTest(ctx, n);
  if (!test) {
    errorMessage = std::string(kMsgSessionEnded);
    return false;
  }
  if (test->FInfo.srs != sheet.srs) {
    errorMessage = std::string(kMsgWrongClient);
    return false;
  }

  // Under the session's lock, so that a save either comes before its
  // grading or is refused after it.
  SessionLock lock(n, ctx.db);
  if (!ctx.db) {
    errorMessage = std::string(kMsgAnswersNotSaved);
    return false;
  }
  // The session's state and its saved sheet in one read.
  const Rows row = selectRows(*ctx.db,
                              "SELECT ses.status AS status, w.sheet AS sheet FROM sessions ses "
                              "LEFT JOIN session_work w ON w.id_session=ses.id WHERE ses.id=?",
                              {std::int64_t{n}});
  if (row.count() < 0) {
    errorMessage = std::string(kMsgAnswersNotSaved);
    return false;
  }
  if (row.count() == 0 || row.value(0, "status") != "0") {
    errorMessage = std::string(kMsgSessionEnded);
    return false;
  }
  if (pastTimeLimit(ctx, test->FInfo.time_start, test->FInfo.time_limit)) {
    errorMessage = std::string(kMsgTimeOver);
    return false;
  }

  nlohmann::json stored;
  if (const std::string storedText = row.value(0, "sheet"); !storedText.empty()) {
    try {
      stored = parseSheetDocument(storedText);
    } catch (const std::exception&) {
      // A damaged stored sheet must not block every later save; the new
      // sheet replaces it.
      stored = nullptr;
    }
  }
  mergeInto(fresh, stored.is_object() ? &stored : nullptr, *test);
  const std::string text = jf::Dump(fresh);
  // The browser keeps a sheet until the server has it: a failed commit must
  // say so, or the answers are lost. The session's lock is held until the
  // commit is durable, so the next save of the session merges into this one.
  if (!commitPupilWork(ctx, [&] { return writeSavedSheet(ctx, n, text); })) {
    if (ctx.log) ctx.log("Не удалось сохранить ответы сессии " + std::to_string(n));
    errorMessage = std::string(kMsgAnswersNotSaved);
    return false;
  }
  return true;
}

bool loadAnswers(ServerContext& ctx, std::int32_t idSession, TUserAnswer& sheet,
                 AnswerFile which) {
  std::string text;
  if (which == AnswerFile::Results) {
    if (!lumora::ReadWholeFile(gradedSheetPath(ctx, idSession), text)) return false;
  } else if (!readSavedSheet(ctx, idSession, text) || text.empty()) {
    return false;
  }
  try {
    const nlohmann::json doc = parseSheetDocument(text);
    readSheet(doc, sheet);
    if (which == AnswerFile::Saved) {
      // Saved sheets are graded as they stand, so they must be in test order.
      if (const auto test = personalTest(ctx, idSession)) {
        std::vector<std::int64_t> places;
        for (const auto& a : doc["answers"]) places.push_back(jf::ReadInt64(a, "num") - 1);
        alignWithTest(sheet, places, *test);
      }
    }
    return !sheet.answers.empty();
  } catch (const std::exception&) {
    return false;
  }
}
