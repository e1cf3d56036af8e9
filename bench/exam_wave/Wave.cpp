/*
 * Drives a whole exam wave against one server from a single io_context. run can start the server
 * process, then runs prepare and the wave as two separate io_.run() phases; each phase ends by
 * stopping the context, and the watchdog stops it at the time limit. In the wave each pupil is a
 * coroutine that takes a concurrency slot, loads pages and lists, takes a personal test, saves
 * answers one at a time and submits. faultTimer can kill and restart the server mid-wave, and send
 * treats failures across such a kill as interruptions to resume. verifyResults and
 * verifyGradedSheets then compare what the server stored with what each pupil expects.
 */
#include "bench/exam_wave/Wave.h"

#include "core/BaseFiles.h"
#include "core/Text.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "protocol/AdminClient.h"

namespace wave {

namespace asio = boost::asio;
namespace protocol = lumora::protocol;
namespace fs = std::filesystem;
using asio::awaitable;
using asio::use_awaitable;
using json = nlohmann::json;

namespace {

constexpr const char* kForm = "application/x-www-form-urlencoded";
constexpr int kMaxAttempts = 20;  // of one request across a server restart

// Drops those three bytes only when the text starts with them. Replies go through here before they
// are parsed as JSON.
std::string withoutBom(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

// Error messages keep at most the first 80 bytes of a reply. Line breaks become spaces, so each
// message stays on a single line.
std::string shortText(const std::string& text) {
  std::string out = text.substr(0, 80);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// JSON fields may arrive as strings or as integers, and both become text. Any other value falls
// back to its JSON dump, so a null becomes "null".
std::string textOf(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return value.dump();
}

// stoll reads a leading number, so "12abc" gives 12. Text that does not start with a number gives
// -1, which the callers treat as an id that was not found.
std::int64_t intOf(const json& value) {
  try {
    return std::stoll(textOf(value));
  } catch (...) {
    return -1;
  }
}

// "/a.css" and "/js/b.js" named by src= and href= in the page.
std::vector<std::string> pageResources(const std::string& page) {
  std::vector<std::string> out;
  for (const char* attr : {"src=\"/", "href=\"/"}) {
    for (std::size_t at = page.find(attr); at != std::string::npos; at = page.find(attr, at + 1)) {
      // begin points at the "/" that ends the attribute prefix, so each kept path starts with it.
      // For src="/a.css" the kept path is /a.css.
      const std::size_t begin = at + std::string(attr).size() - 1;
      const std::size_t end = page.find('"', begin);
      // An attribute with no closing quote ends the scan for this attribute only; the other
      // attribute is still scanned.
      if (end == std::string::npos) break;
      std::string path = page.substr(begin, end - begin);
      // Each path is kept once, in the order it first appears.
      if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    }
  }
  return out;
}

}  // namespace

Wave::Wave(Options options) : opt_(std::move(options)) {
  // backend_ always addresses the server itself, and serverReady connects to it. server_ is where
  // pupils and the preparation send requests: the proxy when proxyPort is set, otherwise backend_
  // too.
  backend_ = asio::ip::tcp::endpoint(asio::ip::make_address(opt_.host), static_cast<unsigned short>(opt_.port));
  server_ = opt_.proxyPort > 0 ? asio::ip::tcp::endpoint(asio::ip::make_address(opt_.host),
                                                         static_cast<unsigned short>(opt_.proxyPort))
                               : backend_;
  // freeSlots_ starts at the concurrency limit; acquireSlot takes slots and releaseSlot gives them
  // back.
  freeSlots_ = opt_.concurrency;
}

awaitable<void> Wave::sleepFor(std::chrono::milliseconds ms) {
  asio::steady_timer timer(io_, ms);
  boost::system::error_code ec;
  // A cancelled timer's error is swallowed, so the coroutine simply resumes.
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
}

// ---------------------------------------------------------------- preparation

awaitable<std::string> Wave::adminCommand(HttpConnection& conn, const std::string& table, const std::string& action,
                                          std::int64_t id, const std::string& data, std::string* payload) {
  // The whole command travels in the GET target that actionTarget builds. A transport failure and
  // a refused reply both throw, and the caller's guard turns either into the end of the phase.
  HttpResult r = co_await conn.request("/" + protocol::actionTarget(table, action, id, data));
  const std::string what = "action.cmd " + table + " " + action;
  if (!r.failure.empty()) throw std::runtime_error(what + ": " + r.failure);
  protocol::HttpResponse response;
  response.status = r.status;
  response.body = std::move(r.body);
  const protocol::ActionReply reply = protocol::readActionReply(response, table);
  if (!reply.ok()) throw std::runtime_error(what + ": " + reply.error);
  // payload is filled only when the caller asks for it. The return value is the reply record's
  // data, which callers compare with their "OK" forms.
  if (payload) *payload = reply.payload;
  co_return reply.record.data;
}

awaitable<void> Wave::installBase(HttpConnection& conn, TQuestionBase& base, const std::string& dir) {
  const std::string id = std::to_string(base.FInfo.id);
  const fs::path jsc = fs::path(dir) / (id + ".jsc");
  const fs::path pack = fs::path(dir) / (id + ".packbase");
  // The base is written as .jsc and packed into a .packbase file in dir. The container is then
  // uploaded as a multipart POST, and the server is asked to install it. Both server steps must
  // answer 200 with a body of exactly "OK".
  if (!base.saveToFile(jsc.string()) || !PackBase(jsc.string(), pack.string()))
    throw std::runtime_error("cannot write the base files in " + dir);
  // The upload is named after the base id, and installbase.cmd refers to the uploaded file by that
  // same name.
  const std::string name = "wave_" + id + ".packbase";
  protocol::FilePart part;
  part.fileName = name;
  part.bytes = readFile(pack);
  protocol::MultipartBody upload = protocol::BuildMultipart({part});
  HttpResult up = co_await conn.request("/uploadfile.cmd?filename=" + protocol::PercentEncode(name),
                                        std::move(upload.body), std::move(upload.contentType));
  if (!up.ok() || up.body != "OK") throw std::runtime_error("uploadfile.cmd answered: " + shortText(up.failure + up.body));
  HttpResult inst = co_await conn.request("/installbase.cmd?filename=" + protocol::PercentEncode(name) + "&code=0");
  if (!inst.ok() || inst.body != "OK")
    throw std::runtime_error("installbase.cmd answered: " + shortText(inst.failure + inst.body));
}

awaitable<void> Wave::prepare() {
  HttpConnection conn(io_.get_executor(), server_, std::chrono::milliseconds(opt_.timeoutMillis));
  // The start page is fetched first. "/" plus the page's src and href resources become the static
  // files that every pupil loads later.
  HttpResult page = co_await conn.request("/");
  if (!page.ok()) throw std::runtime_error("the start page did not load: " + page.failure + " " + std::to_string(page.status));
  staticFiles_ = {"/"};
  for (const auto& r : pageResources(page.body)) staticFiles_.push_back(r);

  // runTag_ joins part of the current time and the process id. It is put into the theme, test,
  // class and pupil names, so names from different runs differ.
  runTag_ = std::to_string(std::time(nullptr) % 100000000) + "-" + std::to_string(getpid());
  // When a test id is given, all of the setup below is skipped and the existing test and its rules
  // are used. ballByBase_ then stays empty, so takeTest does not check points per base.
  if (opt_.testId == 0) {
    const fs::path dir = fs::temp_directory_path() / ("exam_wave_" + runTag_);
    fs::create_directories(dir);
    auto first = makeWaveBase("Волна " + runTag_ + ", часть 1", opt_.perKind);
    // The second base has half as many questions of each kind, but at least one.
    auto second = makeWaveBase("Волна " + runTag_ + ", часть 2", std::max(1, opt_.perKind / 2));
    // Identities drawn within the same moment collide often (one in 10^5),
    // and answers name their question by identity: keep them apart.
    std::set<std::int64_t> seen;
    for (auto* base : {first.get(), second.get()})
      for (auto& q : base->FQuestions)
        while (!seen.insert(q->FQuestionID).second) ++q->FQuestionID;
    co_await installBase(conn, *first, dir.string());
    co_await installBase(conn, *second, dir.string());
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::string rows;
    co_await adminCommand(conn, "bases", "select", -1, "", &rows);
    std::map<std::string, std::string> rowOfFile;
    for (const json& row : json::parse(rows, nullptr, false))
      if (row.is_object()) rowOfFile[textOf(row.value("id_file", json(""))) ] = textOf(row.value("id", json("")));
    const std::string rowA = rowOfFile[std::to_string(first->FInfo.id)];
    const std::string rowB = rowOfFile[std::to_string(second->FInfo.id)];
    if (rowA.empty() || rowB.empty()) throw std::runtime_error("the installed bases are not listed");

    const json test = json::array({{{"subject", "Контрольная волна " + runTag_}, {"time_limit", "240"},
                                    {"shuffle", "1"}, {"show_questions", "1"}, {"show_answers", "1"},
                                    {"enable", "1"}}});
    const std::string made = co_await adminCommand(conn, "tests", "insert", -1, test.dump(), nullptr);
    // The insert answers "OK " followed by the new test's id; stoi reads the number after those
    // three characters.
    if (made.rfind("OK ", 0) != 0) throw std::runtime_error("tests insert answered: " + made);
    opt_.testId = std::stoi(made.substr(3));

    // Three fifths of the questions from the first base at 1 point, the rest
    // from the second at 2, so that a wrong sum or a swapped base shows.
    const int fromA = std::max(1, opt_.testQuestions * 3 / 5);
    const int fromB = std::max(1, opt_.testQuestions - fromA);
    ballByBase_[first->FInfo.id] = 1;
    ballByBase_[second->FInfo.id] = 2;
    for (const auto& [row, count, ball] : {std::tuple{rowA, fromA, 1}, std::tuple{rowB, fromB, 2}}) {
      const json rule = json::array({{{"id_test", std::to_string(opt_.testId)}, {"id_base", row},
                                      {"quest_count", std::to_string(count)}, {"ball", std::to_string(ball)}}});
      const std::string status = co_await adminCommand(conn, "test_rules", "insert", -1, rule.dump(), nullptr);
      if (status.rfind("OK", 0) != 0) throw std::runtime_error("test_rules insert answered: " + status);
    }
    const int most = fromA + 2 * fromB;
    // Four mark bands over 0..most, split at two, three and four fifths with integer division. For
    // most = 42 the bands are 0–15 → 2, 16–24 → 3, 25–32 → 4 and 33–42 → 5.
    const int bounds[][3] = {{0, most * 2 / 5 - 1, 2}, {most * 2 / 5, most * 3 / 5 - 1, 3},
                             {most * 3 / 5, most * 4 / 5 - 1, 4}, {most * 4 / 5, most, 5}};
    for (const auto& b : bounds) {
      const json rule = json::array({{{"id_test", std::to_string(opt_.testId)}, {"ball_from", std::to_string(b[0])},
                                      {"ball_to", std::to_string(b[1])},
                                      {"info", "[ФИО], [КЛАСС]: [БАЛЛ] из [ВСЕГО] ([ПРОЦЕНТ]), оценка [ОЦЕНКА]"},
                                      {"result", std::to_string(b[2])}}});
      const std::string status = co_await adminCommand(conn, "mark_rules", "insert", -1, rule.dump(), nullptr);
      if (status.rfind("OK", 0) != 0) throw std::runtime_error("mark_rules insert answered: " + status);
    }
  }

  // Reads back the test's own mark rules and the general ones (owner 0). expectedMark therefore
  // sees every rule the server holds, including rules this run did not create.
  for (const std::int64_t owner : {std::int64_t{opt_.testId}, std::int64_t{0}}) {
    std::string rows;
    co_await adminCommand(conn, "mark_rules", "select", owner, "", &rows);
    for (const json& row : json::parse(rows, nullptr, false))
      if (row.is_object())
        markRules_.push_back({static_cast<std::int32_t>(intOf(row.value("id_test", json("")))),
                              static_cast<std::int32_t>(intOf(row.value("ball_from", json("")))),
                              static_cast<std::int32_t>(intOf(row.value("ball_to", json("")))),
                              textOf(row.value("result", json("")))});
  }

  // Classes of classSize pupils, named after the run so that runs never mix.
  const int classes = (opt_.pupils + opt_.classSize - 1) / opt_.classSize;
  // classes is pupils / classSize rounded up: 25 pupils in classes of 10 give 3 classes.
  for (int k = 0; k < classes; ++k) {
    const json group = json::array({{{"name", "Волна " + runTag_ + " класс " + std::to_string(k + 1)}}});
    const std::string status = co_await adminCommand(conn, "groups", "insert", -1, group.dump(), nullptr);
    if (status != "OK") throw std::runtime_error("groups insert answered: " + status);
  }
  std::string groupRows;
  co_await adminCommand(conn, "groups", "select", -1, "", &groupRows);
  // Class names are unique within a run, so looking a name up finds the new class's id.
  std::map<std::string, std::int64_t> groupByName;
  for (const json& row : json::parse(groupRows, nullptr, false))
    if (row.is_object()) groupByName[textOf(row.value("name", json("")))] = intOf(row.value("id", json("")));

  pupils_.resize(static_cast<std::size_t>(opt_.pupils));
  for (int i = 0; i < opt_.pupils; ++i) {
    Pupil& p = pupils_[static_cast<std::size_t>(i)];
    p.index = i;
    p.fio = "Ученик " + std::to_string(i + 1) + " волны " + runTag_;
    // The password sent is the hash of "pw" plus the pupil's number. It is used both to create the
    // user and later in gettest.jsn and checkauth.jsn.
    p.pass = PasswordHash("pw" + std::to_string(i + 1));
    // i / classSize + 1 places pupils 0..classSize-1 in class 1, and so on, matching the class
    // names inserted above.
    const auto it = groupByName.find("Волна " + runTag_ + " класс " + std::to_string(i / opt_.classSize + 1));
    if (it == groupByName.end()) throw std::runtime_error("a new class is not listed");
    p.idGroup = it->second;
  }
  std::cerr << "exam_wave: test " << opt_.testId << " ready, adding " << pupils_.size() << " pupils\n";
  co_await createPupils();
}

awaitable<void> Wave::createPupils() {
  // A few connections at once: each insert is a committed transaction.
  std::size_t next = 0;
  std::string failure;
  int running = 0;
  auto worker = [&]() -> awaitable<void> {
    HttpConnection conn(io_.get_executor(), server_, std::chrono::milliseconds(opt_.timeoutMillis));
    try {
      // A failure in any worker stops every other worker before its next insert.
      while (failure.empty() && next < pupils_.size()) {
        Pupil& p = pupils_[next++];
        const json user = json::array({{{"fio", p.fio}, {"pass", p.pass}, {"id_group", std::to_string(p.idGroup)}}});
        const std::string status = co_await adminCommand(conn, "users", "insert", -1, user.dump(), nullptr);
        if (status != "OK") failure = "users insert answered: " + status;
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // running counts live workers. The captured locals stay valid because this coroutine waits
    // below until running reaches zero.
    --running;
  };
  // Eight workers are spawned, and this coroutine polls every 20 ms until all of them have ended.
  // Only then is the first recorded failure thrown.
  for (int w = 0; w < 8; ++w) {
    ++running;
    asio::co_spawn(io_, worker(), asio::detached);
  }
  while (running > 0) co_await sleepFor(std::chrono::milliseconds(20));
  if (!failure.empty()) throw std::runtime_error(failure);
  std::cerr << "exam_wave: pupils added, reading their ids\n";

  HttpConnection conn(io_.get_executor(), server_, std::chrono::milliseconds(opt_.timeoutMillis));
  std::map<std::int64_t, std::map<std::string, std::int64_t>> idByClass;
  for (const Pupil& p : pupils_) {
    // One select per class lists its users, and ids are matched by fio, which is unique within the
    // run.
    if (idByClass.count(p.idGroup)) continue;
    std::string rows;
    co_await adminCommand(conn, "users", "select", p.idGroup, "", &rows);
    auto& ids = idByClass[p.idGroup];
    for (const json& row : json::parse(rows, nullptr, false))
      if (row.is_object()) ids[textOf(row.value("fio", json("")))] = intOf(row.value("id", json("")));
  }
  for (Pupil& p : pupils_) {
    p.idUser = idByClass[p.idGroup][p.fio];
    // A pupil missing from the listing gets 0 from the map's default, or -1 from intOf, and ends
    // the preparation here.
    if (p.idUser <= 0) throw std::runtime_error("a new pupil is not listed: " + p.fio);
  }
}

// ---------------------------------------------------------------- the wave

awaitable<void> Wave::acquireSlot() {
  // Slots are handed over directly. A waiter's timer waits forever until releaseSlot cancels it,
  // so freeSlots_ grows only when nobody is waiting.
  if (freeSlots_ > 0) {
    --freeSlots_;
    co_return;
  }
  // The timer lives in this coroutine's frame, so the pointer in slotWaiters_ stays valid for as
  // long as it is queued.
  asio::steady_timer timer(io_, asio::steady_timer::time_point::max());
  slotWaiters_.push_back(&timer);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));  // woken by cancel: the slot is ours
}

void Wave::releaseSlot() {
  if (slotWaiters_.empty()) {
    ++freeSlots_;
    return;
  }
  // Taking the front waiter gives slots to waiting pupils in the order they arrived.
  asio::steady_timer* next = slotWaiters_.front();
  slotWaiters_.pop_front();
  next->cancel();
}

awaitable<void> Wave::waitServerUp() {
  // Polls serverDown_, which faultTimer clears once the restarted server listens, and throws at
  // the run's overall deadline.
  while (serverDown_) {
    if (Clock::now() > deadline_) throw std::runtime_error("the server did not come back");
    co_await sleepFor(std::chrono::milliseconds(50));
  }
}

awaitable<Wave::Outcome> Wave::send(HttpConnection& conn, const std::string& endpoint, std::string target,
                                    std::string body, std::string contentType) {
  // The kill generation and down state are captured before the request. A failure counts as an
  // interruption if a kill happened during the request, or the server was down before or after it.
  // When no kill is planned (killAfter < 0), every failure counts as an error.
  const int generation = killGeneration_;
  const bool wasDown = serverDown_;
  Outcome out;
  out.reply = co_await conn.request(std::move(target), std::move(body), std::move(contentType));
  if (!out.reply.failure.empty()) {
    if (opt_.killAfter >= 0 && (generation != killGeneration_ || wasDown || serverDown_)) {
      out.interrupted = true;
      stats_.interrupted(endpoint + ": " + out.reply.failure);
    } else {
      stats_.error(endpoint + ": " + out.reply.failure);
    }
    co_return out;
  }
  // Through a proxy, a server killed while it held the request shows as the
  // proxy's 502/504 (a POST is not passed on to the next server): the page
  // keeps the answers and sends them again, as after a lost connection.
  const bool proxyLostServer = opt_.proxyPort != 0 && (out.reply.status == 502 || out.reply.status == 504);
  if (proxyLostServer && opt_.killAfter >= 0 && (generation != killGeneration_ || wasDown || serverDown_)) {
    out.interrupted = true;
    stats_.interrupted(endpoint + ": HTTP " + std::to_string(out.reply.status));
    co_return out;
  }
  // Latency is recorded for every reply that arrived, non-200 replies included; those are also
  // counted as errors.
  stats_.latency(endpoint, out.reply.millis);
  if (out.reply.status != 200) stats_.error(endpoint + ": HTTP " + std::to_string(out.reply.status));
  co_return out;
}

std::string Wave::sheetJson(const Pupil& p) const {
  json answers = json::array();
  // One entry per question carrying its 1-based number, identity, current key (empty if not yet
  // answered) and base file, with max_ball and user_ball set to 0.
  for (std::size_t i = 0; i < p.questions.size(); ++i)
    answers.push_back({{"num", i + 1}, {"id", p.questions[i].id}, {"key", p.keys[i]},
                       {"id_file", p.questions[i].idFile}, {"max_ball", 0}, {"user_ball", 0}});
  return json{{"id_user", p.idUser}, {"id_testing", p.idTesting}, {"srs", p.srs}, {"answers", answers}}.dump();
}

void Wave::computeExpected(Pupil& p) {
  p.expectedScore = 0;
  p.maxScore = 0;
  // Needs baseQuestions and submitted filled, one entry per question. The maximum sums the points
  // the test arrived with, and each submitted key is scored against its base question at those
  // points.
  for (std::size_t i = 0; i < p.questions.size(); ++i) {
    p.maxScore += p.questions[i].ball;
    p.expectedScore += scoreAnswer(*p.baseQuestions[i], p.questions[i].ball, p.submitted[i]);
  }
  p.expectedMark = expectedMark(markRules_, p.expectedScore);
}

awaitable<bool> Wave::takeTest(Pupil& p, HttpConnection& conn, bool resume) {
  const std::string target = "/gettest.jsn?id_user=" + std::to_string(p.idUser) + "&pass=" + protocol::PercentEncode(p.pass) +
                             "&id_test=" + std::to_string(opt_.testId) + "&prepare=0";
  Outcome o;
  // Only interruptions are retried, with a wait for the server between sends. Attempts 0 to
  // kMaxAttempts allow at most 21 sends.
  for (int attempt = 0;; ++attempt) {
    o = co_await send(conn, "gettest.jsn", target);
    if (!o.interrupted) break;
    if (attempt == kMaxAttempts) co_return false;
    co_await waitServerUp();
  }
  if (!o.reply.ok()) co_return false;
  const json test = json::parse(withoutBom(o.reply.body), nullptr, false);
  // A reply that is not an object with FInfo and a non-empty FQuestions array counts as an error.
  if (!test.is_object() || !test.contains("FInfo") || !test.contains("FQuestions") || !test["FQuestions"].is_array() ||
      test["FQuestions"].empty()) {
    stats_.error("gettest.jsn: not a test: " + shortText(o.reply.body));
    co_return false;
  }
  const json& info = test["FInfo"];
  const auto idTesting = static_cast<std::int32_t>(intOf(info.value("id_testing", json(0))));
  const std::int64_t srs = intOf(info.value("srs", json(0)));
  std::vector<TestQuestion> questions;
  for (const json& q : test["FQuestions"])
    questions.push_back({intOf(q.value("FQuestionID", json(0))), intOf(q.value("FBaseID", json(0))),
                         static_cast<std::int32_t>(intOf(q.value("FBall", json(0)))), textOf(q.value("FQuestionType", json("")))});

  if (!resume) {
    p.idTesting = idTesting;
    p.srs = srs;
    p.questions = questions;
    // Seeded by the run seed and the pupil's index, so with the same seed a pupil draws the same
    // answers whatever order the coroutines run in.
    std::mt19937_64 rng(opt_.seed * 1000003 + static_cast<std::uint64_t>(p.index));
    std::bernoulli_distribution right(opt_.rightShare);
    // answers <= 0 means every question. Otherwise only the first `answers` questions get a
    // planned answer; the rest stay empty and are never sent.
    const std::size_t answered =
        opt_.answers <= 0 ? questions.size() : std::min(questions.size(), static_cast<std::size_t>(opt_.answers));
    for (std::size_t i = 0; i < questions.size(); ++i) {
      std::string error;
      const TQuestion* base = keys_->find(questions[i], error);
      if (!base) {
        stats_.error("answer keys: " + error);
        co_return false;
      }
      auto known = ballByBase_.find(questions[i].idFile);
      // Each question's points are checked against the rule made in prepare, but only for the
      // bases this run installed.
      if (known != ballByBase_.end() && known->second != questions[i].ball) {
        stats_.error("gettest.jsn: question scored " + std::to_string(questions[i].ball) + ", rule says " +
                     std::to_string(known->second));
        co_return false;
      }
      p.baseQuestions.push_back(base);
      p.planned.push_back(i < answered ? drawAnswer(*base, right(rng), rng) : std::string());
    }
    // keys holds what has been sent so far, and every entry starts empty.
    p.keys.assign(questions.size(), std::string());
    stats_.pupilGotTest();
    co_return true;
  }

  // Resumed: the same personal test, with every save the server took.
  ++p.resumes;
  // A resume must return the same session, srs and question identities, in the same order.
  bool same = idTesting == p.idTesting && srs == p.srs && questions.size() == p.questions.size();
  for (std::size_t i = 0; same && i < questions.size(); ++i) same = questions[i].id == p.questions[i].id;
  if (!same) {
    stats_.error("resume: another test or srs came back");
    co_return false;
  }
  // saved is filled from the server's userdata by answer number, and numbers outside 1..count are
  // ignored.
  std::vector<std::string> saved(questions.size());
  const std::string userdata = textOf(info.value("userdata", json("")));
  if (!userdata.empty()) {
    const json sheet = json::parse(withoutBom(userdata), nullptr, false);
    if (sheet.is_object() && sheet.contains("answers") && sheet["answers"].is_array())
      for (const json& a : sheet["answers"]) {
        const std::int64_t num = intOf(a.value("num", json(0)));
        if (num >= 1 && num <= static_cast<std::int64_t>(saved.size()))
          saved[static_cast<std::size_t>(num - 1)] = textOf(a.value("key", json("")));
      }
  }
  // Every answer the server acknowledged with OK must come back in userdata with the same key.
  for (const auto& [num, key] : p.okSaved)
    if (saved[static_cast<std::size_t>(num - 1)] != key) {
      stats_.error("resume: an answer saved with OK is missing from userdata");
      co_return false;
    }
  // The page starts again from what the server holds, as on another computer.
  p.keys = saved;
  co_return true;
}

awaitable<bool> Wave::pupilSession(Pupil& p, HttpConnection& conn) {
  // fetch retries interrupted requests, up to kMaxAttempts + 1 sends. It returns the body only for
  // a 200; any other reply has already been counted by send and ends the session.
  auto fetch = [&](const std::string& endpoint, const std::string& target) -> awaitable<std::optional<std::string>> {
    for (int attempt = 0; attempt <= kMaxAttempts; ++attempt) {
      Outcome o = co_await send(conn, endpoint, target);
      if (o.interrupted) {
        co_await waitServerUp();
        continue;
      }
      if (!o.reply.ok()) co_return std::nullopt;
      co_return o.reply.body;
    }
    co_return std::nullopt;
  };

  if (opt_.statics)
    for (const auto& file : staticFiles_) {
      auto body = co_await fetch("static files", file);
      if (!body) co_return false;
      // Every static file must come back with a non-empty body.
      if (body->empty()) {
        stats_.error("static files: empty " + file);
        co_return false;
      }
    }
  if (opt_.lists) {
    const std::string user = std::to_string(p.idUser);
    const std::pair<const char*, std::string> lists[] = {
        {"getgroups.jsn", "/getgroups.jsn"},
        {"getusers.jsn", "/getusers.jsn?id_group=" + std::to_string(p.idGroup)},
        {"gettests.jsn", "/gettests.jsn"},
        {"checkauth.jsn", "/checkauth.jsn?id_user=" + user + "&pass=" + protocol::PercentEncode(p.pass)}};
    for (const auto& [endpoint, target] : lists) {
      auto body = co_await fetch(endpoint, target);
      if (!body) co_return false;
      const json rows = json::parse(withoutBom(*body), nullptr, false);
      if (!rows.is_array() || rows.empty()) {
        stats_.error(std::string(endpoint) + ": not a row list: " + shortText(*body));
        co_return false;
      }
      // checkauth.jsn's first row must carry res "1", meaning the password was accepted.
      if (std::string(endpoint) == "checkauth.jsn" && textOf(rows[0].value("res", json(""))) != "1") {
        stats_.error("checkauth.jsn: password refused");
        co_return false;
      }
    }
  }

  if (!co_await takeTest(p, conn, false)) co_return false;

  std::uniform_real_distribution<double> think(0.5, 1.5);
  // A separate generator from takeTest's, used only for think times, so pauses do not change the
  // drawn answers.
  std::mt19937_64 rng(opt_.seed * 7919 + static_cast<std::uint64_t>(p.index));
  for (int attempt = 0;;) {
    bool interrupted = false;
    for (std::size_t i = 0; i < p.planned.size() && !interrupted; ++i) {
      // Skips questions with no planned answer, and questions that already hold a key, such as the
      // ones the server kept across a resume. Each save posts the whole sheet with saveonly=1.
      if (p.planned[i].empty() || !p.keys[i].empty()) continue;
      if (opt_.thinkMillis > 0)
        co_await sleepFor(std::chrono::milliseconds(static_cast<int>(opt_.thinkMillis * think(rng))));
      // The key is set before sending. After an interruption the resume replaces keys with the
      // server's copy, and the next pass sends again whatever was lost.
      p.keys[i] = p.planned[i];
      Outcome o = co_await send(conn, "save", "/getresult.jsn", "data=" + protocol::PercentEncode(sheetJson(p)) + "&saveonly=1", kForm);
      if (o.interrupted) {
        interrupted = true;
        break;
      }
      if (!o.reply.ok()) co_return false;
      if (o.reply.body != "OK") {
        stats_.error("save: " + shortText(o.reply.body));
        co_return false;
      }
      for (std::size_t k = 0; k < p.keys.size(); ++k)
        if (!p.keys[k].empty()) p.okSaved[static_cast<int>(k + 1)] = p.keys[k];
      // Counts acknowledged answers only while no kill has happened, so the value freezes at the
      // first kill.
      if (killGeneration_ == 0) p.okSavedBeforeKill = static_cast<int>(p.okSaved.size());
    }
    if (!interrupted) break;
    // After an interruption the whole pass runs again after a resume, at most kMaxAttempts times.
    if (++attempt > kMaxAttempts) co_return false;
    co_await waitServerUp();
    if (!co_await takeTest(p, conn, true)) co_return false;
  }

  p.submitted = p.keys;
  computeExpected(p);
  // The result page is the session number, "-" and 32 hexadecimal digits
  // that nobody can guess.
  const std::string pagePrefix = "/results/" + std::to_string(p.idTesting) + "-";
  const auto isResultPage = [&pagePrefix](const std::string& text) {
    std::vector<unsigned char> token;
    // The length adds 32 hex digits and the five characters of ".html" to the prefix. For session
    // 17 a valid reply is "/results/17-", then 32 digits, then ".html".
    return text.size() == pagePrefix.size() + 32 + 5 && text.starts_with(pagePrefix) && text.ends_with(".html") &&
           lumora::HexDecode(std::string_view(text).substr(pagePrefix.size(), 32), token);
  };
  const std::string final = "data=" + protocol::PercentEncode(sheetJson(p)) + "&saveonly=0";
  std::optional<std::string> reply;
  // Only interruptions are retried. Any other non-200 reply ends the session, which send has
  // already counted as an error.
  for (int attempt = 0; attempt <= kMaxAttempts && !reply; ++attempt) {
    Outcome o = co_await send(conn, "submit", "/getresult.jsn", final, kForm);
    if (o.interrupted) {
      co_await waitServerUp();
      continue;
    }
    if (!o.reply.ok()) co_return false;
    reply = o.reply.body;
  }
  if (!reply || !isResultPage(*reply)) {
    stats_.error("submit: " + (reply ? shortText(*reply) : std::string("no reply")));
    co_return false;
  }
  const std::string page = *reply;
  auto shown = co_await fetch("result page", page);
  if (!shown) co_return false;
  // The page must contain this pupil's fio, so a page that belongs to someone else is caught.
  if (shown->find(p.fio) == std::string::npos) {
    stats_.error("result page: another pupil's page");
    co_return false;
  }
  co_return true;
}

awaitable<void> Wave::playPupil(Pupil& p) {
  if (opt_.spreadSeconds > 0 && opt_.pupils > 1) {
    // Start times are spread evenly over spreadSeconds. With 100 pupils over 50 s, pupil 10 starts
    // 5 s after the wave began, or at once if that moment has passed.
    const double at = opt_.spreadSeconds * p.index / opt_.pupils;
    const double wait = at - stats_.secondsSinceStart();
    if (wait > 0) co_await sleepFor(std::chrono::milliseconds(static_cast<int>(wait * 1000)));
  }
  co_await acquireSlot();
  stats_.pupilStarted();
  stats_.active(+1);
  HttpConnection conn(io_.get_executor(), server_, std::chrono::milliseconds(opt_.timeoutMillis));
  bool ok = false;
  // An exception from the session becomes an error, so the connection is still closed, the slot
  // released and the active count kept balanced.
  try {
    ok = co_await pupilSession(p, conn);
  } catch (const std::exception& e) {
    stats_.error(std::string("pupil: ") + e.what());
  }
  conn.close();
  stats_.active(-1);
  releaseSlot();
  // finished and failed are always set together; the checks later look only at finished.
  p.finished = ok;
  p.failed = !ok;
  if (ok) stats_.pupilFinished();
}

bool Wave::serverReady() {
  // A blocking connect to backend_ on a throwaway io_context: a successful connect counts as
  // ready.
  boost::system::error_code ec;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(backend_, ec);
  return !ec;
}

awaitable<void> Wave::faultTimer() {
  co_await sleepFor(std::chrono::milliseconds(static_cast<int>(opt_.killAfter * 1000)));
  // Peak memory is read before the kill, while the process still exists.
  peakBeforeKillKiB_ = peakMemoryKiB(process_->pid());
  // The down flag and kill generation change before the kill, so every request that fails from now
  // on is treated as interrupted.
  serverDown_ = true;
  ++killGeneration_;
  process_->kill();
  killedAt_ = stats_.secondsSinceStart();
  co_await sleepFor(std::chrono::milliseconds(static_cast<int>(opt_.downSeconds * 1000)));
  std::string error;
  // A failed restart throws, and guard turns that into the end of the wave.
  if (!process_->start(error)) throw std::runtime_error(error);
  while (!serverReady()) {
    if (Clock::now() > deadline_) throw std::runtime_error("the restarted server does not listen");
    co_await sleepFor(std::chrono::milliseconds(50));
  }
  // Pupils waiting in waitServerUp resume once the new process accepts connections.
  serverDown_ = false;
  upAgainAt_ = stats_.secondsSinceStart();
}

awaitable<void> Wave::playAll() {
  int running = 0;
  for (Pupil& p : pupils_) {
    ++running;
    // Every pupil is spawned at once, and slots and the start spread limit how many are active.
    // running lives in playAll's frame, which waits below until each pupil has decremented it.
    asio::co_spawn(io_, [&]() -> awaitable<void> {
      co_await playPupil(p);
      --running;
    }, asio::detached);
  }
  while (running > 0) co_await sleepFor(std::chrono::milliseconds(50));
}

// ---------------------------------------------------------------- checks

void Wave::verifyResults(json& report) {
  struct Row {
    std::int64_t session, ball, maxball;
    std::string mark;
  };
  std::map<std::int64_t, std::vector<Row>> rows;
  // Results come from PostgreSQL when storeUrl is set, and otherwise from the server's SQLite file
  // opened read-only through a URI. Both branches fill rows keyed by user id.
  if (!opt_.storeUrl.empty()) {
    PGconn* pg = PQconnectdb(opt_.storeUrl.c_str());
    if (PQstatus(pg) != CONNECTION_OK) {
      checkFailures_.push_back("cannot open the store: " + std::string(PQerrorMessage(pg)));
      PQfinish(pg);
      return;
    }
    const std::string test = std::to_string(opt_.testId);
    const char* values[] = {test.c_str()};
    // The test id is passed as a text parameter ($1) rather than built into the SQL string.
    PGresult* r = PQexecParams(pg, "SELECT id_user, id_session, ball, maxball, result FROM results WHERE id_test=$1",
                               1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      for (int i = 0; i < PQntuples(r); ++i)
        rows[std::stoll(PQgetvalue(r, i, 0))].push_back(
            {std::stoll(PQgetvalue(r, i, 1)), std::stoll(PQgetvalue(r, i, 2)), std::stoll(PQgetvalue(r, i, 3)),
             PQgetvalue(r, i, 4)});
    } else {
      checkFailures_.push_back("results query failed: " + std::string(PQresultErrorMessage(r)));
    }
    PQclear(r);
    PQfinish(pg);
  } else {
  const std::string file = "file:" + (fs::path(opt_.root) / "bin" / "database.dbs").string() + "?mode=ro";
  sqlite3* db = nullptr;
  // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed on this
  // path too.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    checkFailures_.push_back("cannot open the database read-only: " + std::string(sqlite3_errmsg(db)));
    sqlite3_close(db);
    return;
  }
  // Waits up to 10 seconds while the database is locked by another connection.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id_user, id_session, ball, maxball, result FROM results WHERE id_test=?", -1, &st,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, opt_.testId);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* mark = sqlite3_column_text(st, 4);
      rows[sqlite3_column_int64(st, 0)].push_back({sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
                                                   sqlite3_column_int64(st, 3),
                                                   mark ? reinterpret_cast<const char*>(mark) : ""});
    }
  } else {
    checkFailures_.push_back("results query failed: " + std::string(sqlite3_errmsg(db)));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  }

  int right = 0;
  for (const Pupil& p : pupils_) {
    const std::string who = "pupil " + std::to_string(p.idUser) + " (session " + std::to_string(p.idTesting) + "): ";
    if (!p.finished) {
      checkFailures_.push_back(who + "did not finish");
      continue;
    }
    const auto it = rows.find(p.idUser);
    const std::size_t count = it == rows.end() ? 0 : it->second.size();
    // Each finished pupil must have exactly one results row; no row or several rows are both
    // failures.
    if (count != 1) {
      checkFailures_.push_back(who + std::to_string(count) + " results rows");
      continue;
    }
    const Row& r = it->second.front();
    // The stored session, score, maximum and mark must all equal the pupil's own expectation.
    if (r.session != p.idTesting || r.ball != p.expectedScore || r.maxball != p.maxScore || r.mark != p.expectedMark) {
      checkFailures_.push_back(who + "stored session " + std::to_string(r.session) + " score " + std::to_string(r.ball) +
                               "/" + std::to_string(r.maxball) + " mark \"" + r.mark + "\", expected score " +
                               std::to_string(p.expectedScore) + "/" + std::to_string(p.maxScore) + " mark \"" +
                               p.expectedMark + "\"");
      continue;
    }
    ++right;
  }
  report["results_rows_right"] = right;
}

void Wave::verifyGradedSheets(json& report) {
  int right = 0;
  std::int64_t okSaves = 0, okBeforeKill = 0, resumed = 0;
  for (const Pupil& p : pupils_) {
    if (!p.finished) continue;
    okSaves += static_cast<std::int64_t>(p.okSaved.size());
    okBeforeKill += p.okSavedBeforeKill;
    // resumed counts the pupils that resumed at least once.
    resumed += p.resumes > 0;
    const std::string who = "pupil " + std::to_string(p.idUser) + " (session " + std::to_string(p.idTesting) + "): ";
    // The graded sheet is read from resdata/<session>.res under the server root. A missing file
    // reads as empty text and fails the parse check.
    const json sheet =
        json::parse(withoutBom(readFile(fs::path(opt_.root) / "resdata" / (std::to_string(p.idTesting) + ".res"))),
                    nullptr, false);
    if (!sheet.is_object() || !sheet.contains("answers") || !sheet["answers"].is_array() ||
        sheet["answers"].size() != p.questions.size()) {
      checkFailures_.push_back(who + "graded sheet missing or not one answer per question");
      continue;
    }
    // Checked in order: fullBall against the expected score, then each answer's identity and key
    // against the submitted ones, then every key the server acknowledged with OK.
    bool good = intOf(sheet.value("fullBall", json(-1))) == p.expectedScore;
    if (!good) checkFailures_.push_back(who + "graded sheet scores " + textOf(sheet.value("fullBall", json(-1))));
    for (std::size_t i = 0; good && i < p.questions.size(); ++i) {
      const json& a = sheet["answers"][i];
      if (intOf(a.value("id", json(0))) != p.questions[i].id || textOf(a.value("key", json(""))) != p.submitted[i]) {
        checkFailures_.push_back(who + "graded sheet differs from the submitted one at answer " + std::to_string(i + 1));
        good = false;
      }
    }
    for (const auto& [num, key] : p.okSaved)
      if (good && textOf(sheet["answers"][static_cast<std::size_t>(num - 1)].value("key", json(""))) != key) {
        checkFailures_.push_back(who + "answer " + std::to_string(num) + " saved with OK is not in the graded sheet");
        good = false;
      }
    right += good;
  }
  report["graded_sheets_right"] = right;
  report["saves_answered_ok"] = okSaves;
  report["saves_answered_ok_before_kill"] = okBeforeKill;
  report["pupils_resumed"] = resumed;
}

// ---------------------------------------------------------------- run

int Wave::run() {
  // One deadline bounds the whole run. The watchdog stops io_ when it fires, and the server waits
  // compare Clock with deadline_.
  deadline_ = Clock::now() + std::chrono::seconds(opt_.maxSeconds);
  asio::steady_timer watchdog(io_, std::chrono::seconds(opt_.maxSeconds));
  bool timedOut = false;
  // Cancelling the watchdog later calls this handler with an error code, and the handler then does
  // nothing.
  watchdog.async_wait([&](const boost::system::error_code& ec) {
    if (!ec) {
      timedOut = true;
      io_.stop();
    }
  });
  keys_ = std::make_unique<AnswerKeys>((fs::path(opt_.root) / "bases").string());

  // With serverBin set, the run owns the server process; without it, the wave tests whatever
  // server already listens.
  if (!opt_.serverBin.empty()) {
    const std::string log = opt_.serverLog.empty() ? (fs::temp_directory_path() / "exam_wave_server.log").string() : opt_.serverLog;
    process_ = std::make_unique<ServerProcess>(opt_.serverBin, opt_.root, opt_.port, log);
    std::string error;
    if (!process_->start(error)) {
      std::cerr << "exam_wave: cannot start the server: " << error << "\n";
      return 2;
    }
    while (!serverReady()) {
      // Gives up at the deadline, or as soon as the child has exited, for example because execl
      // could not run the program.
      if (Clock::now() > deadline_ || waitpid(process_->pid(), nullptr, WNOHANG) == process_->pid()) {
        std::cerr << "exam_wave: the server did not start, see " << log << "\n";
        return 2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string failure;
  // guard keeps only the first exception's text and stops io_, which ends the current phase.
  auto guard = [&](awaitable<void> work) -> awaitable<void> {
    try {
      co_await std::move(work);
    } catch (const std::exception& e) {
      if (failure.empty()) failure = e.what();
      io_.stop();
    }
  };
  const auto prepStart = Clock::now();
  // The watchdog keeps the context busy, so each phase stops it when done.
  auto preparation = [&]() -> awaitable<void> {
    co_await prepare();
    io_.stop();
  };
  asio::co_spawn(io_, guard(preparation()), asio::detached);
  io_.run();
  if (!failure.empty() || timedOut) {
    std::cerr << "exam_wave: preparation failed: " << (timedOut ? "time limit reached" : failure) << "\n";
    return 2;
  }
  const double prepSeconds = std::chrono::duration<double>(Clock::now() - prepStart).count();
  std::cout << "prepared test " << opt_.testId << " and " << pupils_.size() << " pupils in " << prepSeconds
            << " s; the wave starts\n"
            << std::flush;

  // io_ must be restarted after stop before run can process work again.
  io_.restart();
  stats_.begin();
  bool waveDone = false;
  // Named, so that the coroutine's captures outlive the statement.
  auto wholeWave = [&]() -> awaitable<void> {
    co_await playAll();
    waveDone = true;
    io_.stop();
  };
  asio::co_spawn(io_, guard(wholeWave()), asio::detached);
  // A planned kill needs a server process that this run started itself.
  if (opt_.killAfter >= 0) {
    if (!process_) {
      std::cerr << "exam_wave: --kill-after needs --server-bin\n";
      return 2;
    }
    asio::co_spawn(io_, guard(faultTimer()), asio::detached);
  }
  io_.run();
  const double waveSeconds = stats_.secondsSinceStart();
  // The watchdog is cancelled only after the wave's run has returned.
  watchdog.cancel();

  json report;
  report["options"] = {{"pupils", opt_.pupils}, {"spread_s", opt_.spreadSeconds}, {"answers", opt_.answers},
                       {"think_ms", opt_.thinkMillis}, {"concurrency", opt_.concurrency}, {"test", opt_.testId},
                       {"kill_after_s", opt_.killAfter}};
  report["preparation_s"] = prepSeconds;
  report["wave_s"] = waveSeconds;
  report["stats"] = stats_.toJson();
  // Memory is read from the owned process, or from serverPid when the server was started
  // elsewhere.
  const pid_t pid = process_ ? process_->pid() : opt_.serverPid;
  report["server_peak_memory_kib"] = pid > 0 ? peakMemoryKiB(pid) : -1;
  if (opt_.killAfter >= 0) {
    report["killed_at_s"] = killedAt_;
    report["up_again_at_s"] = upAgainAt_;
    report["server_peak_memory_before_kill_kib"] = peakBeforeKillKiB_;
  }
  if (!waveDone) checkFailures_.push_back(timedOut ? "the run reached its time limit" : "the wave stopped: " + failure);
  verifyResults(report);
  verifyGradedSheets(report);
  report["check_failures"] = checkFailures_.size();
  // At most 20 failure texts go into the report and onto stdout, while check_failures counts all
  // of them.
  report["check_failure_samples"] = std::vector<std::string>(
      checkFailures_.begin(), checkFailures_.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(20, checkFailures_.size())));
  // Passing needs no check failures and no request errors counted during the wave.
  const bool passed = checkFailures_.empty() && stats_.errorCount() == 0;
  report["passed"] = passed;
  if (process_) process_->stop();

  std::cout << stats_.table();
  const long peak = report["server_peak_memory_kib"].get<long>();
  if (peak >= 0) std::cout << "server peak memory (VmHWM): " << peak / 1024 << " MiB\n";
  if (opt_.killAfter >= 0)
    std::cout << "server killed at " << killedAt_ << " s, listening again at " << upAgainAt_ << " s; "
              << report["pupils_resumed"] << " pupils resumed; " << report["saves_answered_ok_before_kill"]
              << " answers were in saves answered OK before the kill\n";
  std::cout << "checks: " << report["results_rows_right"] << " of " << pupils_.size()
            << " results rows right, " << report["graded_sheets_right"] << " graded sheets right, "
            << report["saves_answered_ok"] << " answers saved with OK all in their graded sheets: "
            << (checkFailures_.empty() ? "yes" : "NO") << "\n";
  for (std::size_t i = 0; i < checkFailures_.size() && i < 20; ++i) std::cout << "  " << checkFailures_[i] << "\n";
  std::cout << (passed ? "PASSED" : "FAILED") << "\n";
  // The JSON report is written only when a path was given.
  if (!opt_.json.empty()) std::ofstream(opt_.json) << report.dump(2) << "\n";
  return passed ? 0 : 1;
}

}  // namespace wave
