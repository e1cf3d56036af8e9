#include "core/QuestionBase.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "core/FileUtils.h"
#include "core/Md5.h"
#include "core/Random.h"
#include "core/Text.h"

namespace {

// Both drawn from 0 .. n-1 and different; n >= 2.
std::pair<int, int> drawTwoPositions(int n) {
  const int a = lumora::Random(n);
  int b;
  do {
    b = lumora::Random(n);
  } while (b == a);
  return {a, b};
}

// Text for a page: the key readings hold "<пусто>", which must show as such.
// A pupil's typed text goes through here too: "[" is written as an entity so
// that the picture-tag rewriting of a served result page never finds a tag
// in it, and quotes cannot close an attribute.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '[': out += "&#91;"; break;
      default: out += c;
    }
  }
  return out;
}

// A picture is named by a plain file name; anything else between the tags
// is left as text rather than put into an attribute.
bool plainPictureName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

TQuestionBase::TQuestionBase() { FInfo.id = lumora::NewIdentity(); }

void TQuestionBase::SetInfo(std::string_view subject, std::string_view theme,
                            std::string_view password, std::int32_t lang) {
  FInfo.subject = std::string(subject);
  FInfo.theme = std::string(theme);
  FInfo.password = PasswordHash(password);
  FInfo.lang = lang;
}

bool TQuestionBase::addQuestion(std::unique_ptr<TQuestion> question) {
  if (!question) return false;
  FQuestions.push_back(std::move(question));
  return true;
}

TQuestion* TQuestionBase::GetQuestion(int index) const {
  if (index < 0 || index >= QuestionsCount()) return nullptr;
  return FQuestions[static_cast<std::size_t>(index)].get();
}

bool TQuestionBase::delQuestion(int index) {
  if (index < 0 || index >= QuestionsCount()) return false;
  FQuestions.erase(FQuestions.begin() + index);
  return true;
}

void TQuestionBase::Clear() { FQuestions.clear(); }

void TQuestionBase::ClearAnswers() {
  for (auto& q : FQuestions) q->ClearKey();
}

std::string TQuestionBase::GetText() const {
  std::string text;
  for (int i = 0; i < QuestionsCount(); ++i) {
    for (const std::string& line : FQuestions[static_cast<std::size_t>(i)]->GetText(i + 1))
      text += line + "\r\n";
    text += "\r\n";
  }
  return HtmlToText(text);
}

std::string TQuestionBase::GetImageList() const {
  std::string all;
  for (const auto& q : FQuestions) {
    all += q->FQuestion;
    for (const TVariant& v : q->FVariants) all += v.value;
  }
  static constexpr std::string_view kOpen = "[img]";
  static constexpr std::string_view kClose = "[/img]";
  std::vector<std::string> names;
  std::vector<std::string> lowered;
  std::size_t open = all.find(kOpen);
  std::size_t close = open == std::string::npos ? open : all.find(kClose, open);
  while (open != std::string::npos && close != std::string::npos) {
    // A close tag found before this open tag's text ends leaves no name.
    if (close >= open + kOpen.size()) {
      std::string name = all.substr(open + kOpen.size(), close - open - kOpen.size());
      std::string low = lumora::LowerCase(name);
      if (!name.empty() && std::find(lowered.begin(), lowered.end(), low) == lowered.end()) {
        names.push_back(std::move(name));
        lowered.push_back(std::move(low));
      }
    }
    open = all.find(kOpen, close);
    close = open == std::string::npos ? open : all.find(kClose, open);
  }
  std::string result;
  for (const std::string& n : names) result += n + "\r\n";
  return lumora::Trim(result);
}

bool TQuestionBase::setImgTags(std::string_view path, std::string_view ext) {
  for (auto& q : FQuestions) {
    q->FQuestion = ImgTagsToHtml(q->FQuestion, path, ext);
    for (TVariant& v : q->FVariants) v.value = ImgTagsToHtml(v.value, path, ext);
  }
  return true;
}

bool TQuestionBase::GetQuestions(TQuestionBase& base, std::int32_t count,
                                 std::int32_t ball) const {
  const int n = QuestionsCount();
  if (n < count || count < 0) return false;
  std::vector<int> positions(static_cast<std::size_t>(n));
  std::iota(positions.begin(), positions.end(), 0);
  if (count < n && n >= 2) {
    for (int k = 0; k < 3 * n; ++k) {
      const auto [a, b] = drawTwoPositions(n);
      std::swap(positions[static_cast<std::size_t>(a)], positions[static_cast<std::size_t>(b)]);
    }
  }
  // Copy first: base may be this very base.
  std::vector<std::unique_ptr<TQuestion>> drawn;
  for (int k = 0; k < count; ++k) {
    auto q = std::make_unique<TQuestion>();
    FQuestions[static_cast<std::size_t>(positions[static_cast<std::size_t>(k)])]->CopyTo(*q);
    q->SetBall(ball);
    q->FBaseID = FInfo.id;
    drawn.push_back(std::move(q));
  }
  for (auto& q : drawn) base.addQuestion(std::move(q));
  return true;
}

bool TQuestionBase::Shuffle() {
  const int n = QuestionsCount();
  if (n < 2) return false;
  for (int k = 0; k < 3 * n; ++k) {
    const auto [a, b] = drawTwoPositions(n);
    std::swap(FQuestions[static_cast<std::size_t>(a)], FQuestions[static_cast<std::size_t>(b)]);
  }
  for (auto& q : FQuestions) {
    const int m = q->VariantsCount();
    const bool match = q->FQuestionType == kKindMatch;
    if (m <= 1 || (match && (m <= 3 || m % 2 != 0))) continue;
    const int h = m / 2;
    for (int k = 0; k < 3 * m + 1; ++k) {
      const int a = lumora::Random(m);
      // A matching question's columns are its halves; each is shuffled alone.
      auto draw = [&] { return match ? lumora::Random(h) + (a >= h ? h : 0) : lumora::Random(m); };
      int b = draw();
      while (b == a) b = draw();
      std::swap(q->FVariants[static_cast<std::size_t>(a)], q->FVariants[static_cast<std::size_t>(b)]);
    }
  }
  return true;
}

bool TQuestionBase::CalcBalls(TUserAnswer& answer) const {
  if (answer.answers.size() != FQuestions.size()) return false;
  std::int32_t fullBall = 0;
  std::int32_t allBall = 0;
  for (std::size_t i = 0; i < FQuestions.size(); ++i) {
    const TQuestion& q = *FQuestions[i];
    TAnswer& a = answer.answers[i];
    a.user_ball = q.Check(a.key);
    a.max_ball = q.FBall;
    a.id_file = q.FBaseID;
    a.id = q.FQuestionID;
    fullBall += a.user_ball;
    allBall += a.max_ball;
  }
  answer.fullBall = fullBall;
  answer.allBall = allBall;
  return true;
}

bool TQuestionBase::getListing(std::string_view msg, const TUserAnswer& userAnswer,
                               const std::string& filename, bool show_quest, bool show_ans,
                               const std::string& templateFile) const {
  std::string page;
  if (!lumora::ReadWholeFile(templateFile, page))
    throw std::runtime_error("cannot read the result template " + templateFile);
  if (lumora::StartsWith(page, lumora::kUtf8Bom)) page.erase(0, lumora::kUtf8Bom.size());
  page = lumora::ReplaceAllNoCase(std::move(page), "[msg]", msg);
  page = lumora::ReplaceAllNoCase(std::move(page), "[test]", FInfo.subject);

  std::vector<std::string> lines;
  if (show_quest) {
    for (std::size_t i = 0; i < FQuestions.size(); ++i) {
      const TQuestion& q = *FQuestions[i];
      // A free-text question is graded against its variant's text: that text
      // is its right answer, shown only with the answers, and the pupil's
      // answer is the typed text itself rather than variant numbers.
      const bool freeText = q.FQuestionType == kKindText && !q.FVariants.empty();
      lines.push_back(std::to_string(i + 1) + ". " + (freeText ? q.FQuestion + "<br/>" : q.GetHtml()));
      if (show_ans)
        lines.push_back("Верный ответ: " +
                        (freeText ? q.FVariants[0].value : htmlEscape(q.KeyToText(q.FKey))) + "</br>");
      // A sheet shorter than the test leaves the rest of this question out.
      if (i >= userAnswer.answers.size()) continue;
      const TAnswer& a = userAnswer.answers[i];
      lines.push_back("Ответ пользователя: " +
                      htmlEscape(freeText ? a.key : q.KeyToText(a.key)) + "</br>");
      lines.push_back("<b>Начислено: </b>" + std::to_string(a.user_ball) + " из " +
                      std::to_string(a.max_ball) + "</br></br>");
      lines.emplace_back();
    }
  }
  std::string quests;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) quests += "\r\n";
    quests += lines[i];
  }
  page = lumora::ReplaceAllNoCase(std::move(page), "[quests]", quests);

  if (!lumora::WriteFileAtomic(filename, std::string(lumora::kUtf8Bom) + page, true))
    throw std::runtime_error("cannot write the result page " + filename);
  return true;
}

std::string PasswordHash(std::string_view text) {
  return lumora::Md5ToHex(lumora::Md5OfText(lumora::Utf8ToCp1251(text)));
}

std::string ImgTagsToHtml(std::string_view text, std::string_view path, std::string_view ext) {
  static constexpr std::string_view kOpen = "[img]";
  static constexpr std::string_view kClose = "[/img]";
  const std::string p = lumora::ReplaceAll(std::string(path), "\\", "/");
  const std::string tail = std::string(ext) + "\"  style=\"vertical-align: middle\"/>";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    const std::size_t nameStart = open + kOpen.size();
    const std::size_t close = text.find(kClose, nameStart);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(nameStart, close - nameStart);
    if (!plainPictureName(name)) {
      // Not a picture: keep "[img]" as text and look for a tag after it.
      out.append(text, pos, nameStart - pos);
      pos = nameStart;
      continue;
    }
    out.append(text, pos, open - pos);
    out += "<img src=\"";
    out += p;
    out += name;
    out += tail;
    pos = close + kClose.size();
  }
  out.append(text, pos, std::string_view::npos);
  return out;
}
