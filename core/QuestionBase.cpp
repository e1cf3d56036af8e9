/*
 * Holds a base's owned questions with its info (id, subject, theme, password hash, language,
 * letters), copies a random subset into another base, shuffles question and variant order, grades
 * a pupil's answer sheet and writes an HTML result page from a template. Grading goes through each
 * question's Check and stores points and ids in the matching TAnswer; getListing later reads those
 * same fields back to pick each card's verdict. Picture markup "[img]name[/img]" becomes img tags
 * through ImgTagsToHtml, used both by setImgTags and by the result page, where pictures() then
 * adds alt text.
 */
#include "core/QuestionBase.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/FileUtils.h"
#include "core/Md5.h"
#include "core/Random.h"
#include "core/Text.h"

namespace {

// Both drawn from 0 .. n-1 and different; n >= 2.
std::pair<int, int> drawTwoPositions(int n) {
  // The redraw loop ends only once b differs from a, so n must be at least 2; every caller checks
  // this before calling.
  const int a = lumora::Random(n);
  int b;
  do {
    b = lumora::Random(n);
  } while (b == a);
  return {a, b};
}


// --- the result listing -----------------------------------------------------

// Key entries as numbers: "7," per chosen item, "left=right," per pair.
struct KeyEntry {
  std::int64_t first = 0;
  std::int64_t second = 0;
  // Set only when the entry holds '=' and both of its sides parse; a plain entry keeps second at
  // 0.
  bool pair = false;
};

// Splits at commas and stops at the end of the text, so a trailing comma adds no entry; an entry
// whose number does not parse is dropped. Example: "12=34,15," gives {12,34,pair} then
// {15,0,plain}.
std::vector<KeyEntry> keyEntries(std::string_view key) {
  std::vector<KeyEntry> out;
  std::size_t start = 0;
  while (start < key.size()) {
    std::size_t end = key.find(',', start);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view entry = key.substr(start, end - start);
    start = end + 1;
    KeyEntry e;
    const std::size_t eq = entry.find('=');
    // With no '=', substr(0, npos) takes the whole entry as the first number.
    if (!lumora::ParseInt64(lumora::Trim(entry.substr(0, eq)), e.first)) continue;
    if (eq != std::string_view::npos) {
      if (!lumora::ParseInt64(lumora::Trim(entry.substr(eq + 1)), e.second)) continue;
      e.pair = true;
    }
    out.push_back(e);
  }
  return out;
}

// Thin local name for ScreenLetter, used by the result listing below.
std::string screenLetter(std::size_t position, std::string_view letters) { return ScreenLetter(position, letters); }

// First variant whose id matches, or nullptr when the key names an id the question lacks.
const TVariant* variantById(const TQuestion& q, std::int64_t id) {
  for (const TVariant& v : q.FVariants)
    if (v.id == id) return &v;
  return nullptr;
}

// Chosen items of a choice question, lettered and in the order the question
// screen shows them, whatever order the key lists them in.
std::string chosenText(const TQuestion& q, std::string_view key, std::string_view letters) {
  std::vector<std::int64_t> ids;
  for (const KeyEntry& e : keyEntries(key)) ids.push_back(e.first);
  std::string out;
  // Walks the variants rather than the key, so the letters match screen positions and an id listed
  // twice in the key still shows once.
  for (std::size_t i = 0; i < q.FVariants.size(); ++i) {
    const TVariant& v = q.FVariants[i];
    if (std::find(ids.begin(), ids.end(), v.id) == ids.end()) continue;
    out += "<li><span class=\"res-mark\">" + screenLetter(i, letters) + "</span> " + v.value + "</li>";
  }
  return out.empty() ? std::string() : "<ul class=\"res-list\">" + out + "</ul>";
}

// A sequence as the pupil arranged it: numbered from 1 top down, as on screen.
std::string orderText(const TQuestion& q, std::string_view key) {
  std::string out;
  // Here the key's order is the pupil's order; ids matching no variant are left out.
  for (const KeyEntry& e : keyEntries(key))
    if (const TVariant* v = variantById(q, e.first)) out += "<li>" + v->value + "</li>";
  return out.empty() ? std::string() : "<ol class=\"res-list\">" + out + "</ol>";
}

// Each lettered item with the item paired to it, or "—" for none; items of
// the other column that pair with nothing are not listed.
std::string pairsText(const TQuestion& q, std::string_view key, std::string_view letters) {
  const std::vector<KeyEntry> entries = keyEntries(key);
  std::string out;
  bool any = false;
  std::size_t letterAt = 0;
  // letterAt counts left-column items only, so they are lettered A, B, C… however the numbered
  // items are interleaved.
  for (const TVariant& left : q.FVariants) {
    if (left.index != 0) continue;
    const TVariant* right = nullptr;
    for (const KeyEntry& e : entries)
      if (e.pair && e.first == left.id) right = variantById(q, e.second);
    any = any || right != nullptr;
    out += "<li><span class=\"res-mark\">" + screenLetter(letterAt++, letters) + "</span> " + left.value +
           " → " + (right ? right->value : std::string("—")) + "</li>";
  }
  // With no pair found the result is empty, so the caller prints "нет ответа" rather than a list
  // of dashes.
  return any ? "<ul class=\"res-list\">" + out + "</ul>" : std::string();
}

std::string answerText(const TQuestion& q, std::string_view key, bool typed, std::string_view letters) {
  // A typed answer is pupil text, so it is HTML-escaped; a blank one gives an empty string.
  if (typed) return lumora::Trim(key).empty() ? std::string() : lumora::EscapeHtmlText(key);
  if (q.FQuestionType == kKindSequence) return orderText(q, key);
  if (q.FQuestionType == kKindMatch) return pairsText(q, key, letters);
  // Any other kind, _Один and _Несколько included, lists the chosen items.
  return chosenText(q, key, letters);
}

// Pictures of the question texts, as the browser shows them, each with a
// text for those who cannot see it.
std::string pictures(std::string html) {
  // Pictures still in "[img]" form get the fixed "/images/" path and ".jpg"; each "<img" found is
  // then copied through and, when its tag up to the next '>' has no " alt=", followed by
  // alt="Рисунок".
  html = ImgTagsToHtml(html, "/images/", ".jpg");
  const std::string lower = lumora::LowerCase(html);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = lower.find("<img", from); at != std::string::npos; at = lower.find("<img", from)) {
    const std::size_t end = lower.find('>', at);
    const std::string_view tag =
        std::string_view(lower).substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Copies the text up to and including the four characters "<img", so the alt attribute lands
    // right after the tag name.
    out.append(html, from, at + 4 - from);
    if (tag.find(" alt=") == std::string_view::npos) out += " alt=\"Рисунок\"";
    from = at + 4;
  }
  out.append(html, from, std::string::npos);
  return out;
}

// A picture is named by a plain file name; anything else between the tags
// is left as text rather than put into an attribute.
bool plainPictureName(std::string_view name) {
  // Only letters, digits, '.', '_' and '-' pass, so no quote, space or slash can reach the src
  // attribute.
  if (name.empty()) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

// Each new base draws its own id; GetQuestions stamps it on drawn copies as FBaseID.
TQuestionBase::TQuestionBase() { FInfo.id = lumora::NewIdentity(); }

void TQuestionBase::SetInfo(std::string_view subject, std::string_view theme,
                            std::string_view password, std::int32_t lang) {
  FInfo.subject = std::string(subject);
  FInfo.theme = std::string(theme);
  // Only the hash is kept; see PasswordHash below.
  FInfo.password = PasswordHash(password);
  FInfo.lang = lang;
}

bool TQuestionBase::addQuestion(std::unique_ptr<TQuestion> question) {
  // A null pointer is refused; otherwise the base takes ownership.
  if (!question) return false;
  FQuestions.push_back(std::move(question));
  return true;
}

// The pointer stays owned by the base and is valid only while the base still holds that question.
TQuestion* TQuestionBase::GetQuestion(int index) const {
  if (index < 0 || index >= QuestionsCount()) return nullptr;
  return FQuestions[static_cast<std::size_t>(index)].get();
}

bool TQuestionBase::delQuestion(int index) {
  if (index < 0 || index >= QuestionsCount()) return false;
  // Erasing destroys the question, and later questions move down one index.
  FQuestions.erase(FQuestions.begin() + index);
  return true;
}

// Cyrillic letters cover only the first ten positions, and only when letters equals
// kLettersCyrillic; past that, Latin letters wrap every 26, so position 27 gives 'B' and Cyrillic
// position 10 gives 'K'.
std::string ScreenLetter(std::size_t position, std::string_view letters) {
  // Cyrillic variant letters in the order teachers use (no Ё, no Й).
  static const char* const kCyrillic[] = {"А", "Б", "В", "Г", "Д", "Е", "Ж", "З", "И", "К"};
  if (letters == kLettersCyrillic && position < std::size(kCyrillic)) return kCyrillic[position];
  return std::string(1, static_cast<char>('A' + position % 26));
}

void TQuestionBase::Clear() { FQuestions.clear(); }

// Only the keys go; texts, variants and points stay.
void TQuestionBase::ClearAnswers() {
  for (auto& q : FQuestions) q->ClearKey();
}

// Questions are numbered from 1, their lines end in CR LF with a blank line after each, and the
// whole is then passed through HtmlToText.
std::string TQuestionBase::GetText() const {
  std::string text;
  for (int i = 0; i < QuestionsCount(); ++i) {
    for (const std::string& line : FQuestions[static_cast<std::size_t>(i)]->GetText(i + 1))
      text += line + "\r\n";
    text += "\r\n";
  }
  return HtmlToText(text);
}

// Lists picture names in first-seen order, one per line; a name that differs from an earlier one
// only in letter case is dropped and the first spelling kept.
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
    // The next search starts at the close tag just used, whether or not a name was kept.
    open = all.find(kOpen, close);
    close = open == std::string::npos ? open : all.find(kClose, open);
  }
  std::string result;
  for (const std::string& n : names) result += n + "\r\n";
  // Trim removes the last CR LF.
  return lumora::Trim(result);
}

// Rewrites every question and variant text; it has no failure path and always returns true.
bool TQuestionBase::setImgTags(std::string_view path, std::string_view ext) {
  for (auto& q : FQuestions) {
    q->FQuestion = ImgTagsToHtml(q->FQuestion, path, ext);
    for (TVariant& v : q->FVariants) v.value = ImgTagsToHtml(v.value, path, ext);
  }
  return true;
}

// Fails for a negative count or one larger than the base. Copies share FQuestionID with their
// source, get the given points and record this base's id as FBaseID.
bool TQuestionBase::GetQuestions(TQuestionBase& base, std::int32_t count,
                                 std::int32_t ball) const {
  const int n = QuestionsCount();
  if (n < count || count < 0) return false;
  std::vector<int> positions(static_cast<std::size_t>(n));
  std::iota(positions.begin(), positions.end(), 0);
  // Taking every question keeps the base's order; only a smaller draw is shuffled, by 3n random
  // swaps.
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
  // Added only after all copies exist, since adding to this very base while copying would grow
  // FQuestions under the loop.
  for (auto& q : drawn) base.addQuestion(std::move(q));
  return true;
}

// With fewer than two questions nothing changes and false is returned; otherwise questions get 3n
// random swaps, then each question's variants are swapped too.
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
    // Skipped where no second position can be drawn: one variant, or a matching question whose
    // halves hold fewer than two items or are uneven. Example: m = 6 gives h = 3, and a = 4 draws
    // b from 3..5.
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

// Each question decides for itself whether its kind has items to reorder.
void TQuestionBase::shuffleOrderedItems() {
  for (auto& q : FQuestions) q->shuffleOrderedItems();
}

// The sheet must hold exactly one answer per question, matched by position; otherwise false and
// nothing is written.
bool TQuestionBase::CalcBalls(TUserAnswer& answer) const {
  if (answer.answers.size() != FQuestions.size()) return false;
  std::int32_t fullBall = 0;
  std::int32_t allBall = 0;
  for (std::size_t i = 0; i < FQuestions.size(); ++i) {
    const TQuestion& q = *FQuestions[i];
    TAnswer& a = answer.answers[i];
    a.user_ball = q.Check(a.key);
    a.max_ball = q.FBall;
    // Records which base each question came from and its id, so a sheet can be traced back.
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
  // A missing template throws rather than returning false.
  if (!lumora::ReadWholeFile(templateFile, page))
    throw std::runtime_error("cannot read the result template " + templateFile);
  // The template's BOM is dropped because the page is written with one of its own below.
  if (lumora::StartsWith(page, lumora::kUtf8Bom)) page.erase(0, lumora::kUtf8Bom.size());
  page = lumora::ReplaceAllNoCase(std::move(page), "[msg]", msg);
  page = lumora::ReplaceAllNoCase(std::move(page), "[test]", FInfo.subject);

  // One card per question, in the order of the test: the verdict in words and
  // colour, the pupil's answer in the items' own words, the right one where
  // the test shows it, and the points.
  std::vector<std::string> lines;
  // Without show_quest no card is made and "[quests]" becomes empty.
  if (show_quest) {
    for (std::size_t i = 0; i < FQuestions.size(); ++i) {
      const TQuestion& q = *FQuestions[i];
      // A free-text question is graded against its variant's text: that text
      // is its right answer, shown only with the answers, and the pupil's
      // answer is the typed text itself rather than variant numbers.
      const bool freeText = q.FQuestionType == kKindText;
      // A sheet shorter than the test leaves the pupil's part out.
      const TAnswer* a = i < userAnswer.answers.size() ? &userAnswer.answers[i] : nullptr;
      std::string verdict;
      std::string state = "res-none";
      // A question worth no points gets no verdict and stays "res-none".
      if (a && a->max_ball > 0) {
        if (a->user_ball >= a->max_ball) {
          state = "res-right";
          verdict = "✔ Верно";
        } else if (a->user_ball <= 0) {
          state = "res-wrong";
          verdict = "✘ Неверно";
        } else {
          state = "res-part";
          verdict = "◐ Частично верно";
        }
      }
      lines.push_back("<article class=\"res-q " + state + "\">");
      lines.push_back("<h2 class=\"res-title\">Задание " + std::to_string(i + 1) +
                      (verdict.empty() ? "" : " <span class=\"res-verdict\">" + verdict + "</span>") +
                      "</h2>");
      lines.push_back("<div class=\"res-text\">" + q.FQuestion + "</div>");
      // Only choice questions list all their variants; other kinds show just the answers below.
      if (q.FQuestionType == kKindOne || q.FQuestionType == kKindMany) {
        std::string all;
        for (std::size_t k = 0; k < q.FVariants.size(); ++k)
          all += "<li><span class=\"res-mark\">" + screenLetter(k, FInfo.letters) + "</span> " + q.FVariants[k].value +
                 "</li>";
        lines.push_back("<ul class=\"res-list res-variants\">" + all + "</ul>");
      }
      if (a) {
        const std::string given = answerText(q, a->key, freeText, FInfo.letters);
        lines.push_back("<div class=\"res-answer\"><b>Ваш ответ:</b> " +
                        (given.empty() ? std::string("<span class=\"res-empty\">нет ответа</span>") : given) +
                        "</div>");
      }
      if (show_ans) {
        // A free-text question's right answer is its first variant's text.
        const std::string right = freeText ? (q.FVariants.empty() ? std::string() : q.FVariants[0].value)
                                           : answerText(q, q.FKey, false, FInfo.letters);
        lines.push_back("<div class=\"res-key\"><b>Верный ответ:</b> " + (right.empty() ? "—" : right) +
                        "</div>");
      }
      if (a)
        lines.push_back("<p class=\"res-points\">Начислено: " + std::to_string(a->user_ball) + " из " +
                        std::to_string(a->max_ball) + "</p>");
      lines.emplace_back("</article>");
    }
  }
  std::string quests;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) quests += "\r\n";
    quests += lines[i];
  }
  // Pictures are converted only now, after all cards are joined, so question and answer texts
  // alike get img tags with alt text.
  page = lumora::ReplaceAllNoCase(std::move(page), "[quests]", pictures(std::move(quests)));

  // Written with a leading BOM; a failed write throws.
  if (!lumora::WriteFileAtomic(filename, std::string(lumora::kUtf8Bom) + page, true))
    throw std::runtime_error("cannot write the result page " + filename);
  return true;
}

std::string PasswordHash(std::string_view text) {
  // The text is converted with Utf8ToCp1251 before hashing, so the hex digest depends on those
  // bytes rather than on the UTF-8 ones.
  return lumora::Md5ToHex(lumora::Md5OfText(lumora::Utf8ToCp1251(text)));
}

std::string ImgTagsToHtml(std::string_view text, std::string_view path, std::string_view ext) {
  static constexpr std::string_view kOpen = "[img]";
  static constexpr std::string_view kClose = "[/img]";
  // Backslashes in path become '/', and ext is appended after the whole name. Example: path
  // "C:\p\", ext ".jpg", "[img]cat[/img]" gives src="C:/p/cat.jpg".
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
    // An open tag with no close tag after it ends the scan; the rest is copied unchanged below.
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
    // A picture drawn at twice its size (name ending in "-2x") is shown at
    // half its pixels on pages that run no script of ours.
    const std::size_t dot = name.find('.');
    const std::string_view stem = name.substr(0, dot);
    if (stem.size() > 3 && stem.substr(stem.size() - 3) == "-2x")
      out += std::string(ext) + "\"  style=\"vertical-align: middle; zoom: 0.5\"/>";
    else
      out += tail;
    pos = close + kClose.size();
  }
  out.append(text, pos, std::string_view::npos);
  return out;
}
