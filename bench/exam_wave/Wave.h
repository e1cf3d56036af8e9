#pragma once
// The exam wave: options, the pupils' state, and the run that prepares the
// catalogue, plays every pupil and checks what the server stored.
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/exam_wave/HttpConnection.h"
#include "bench/exam_wave/QuestionBank.h"
#include "bench/exam_wave/ServerProcess.h"
#include "bench/exam_wave/WaveStats.h"

namespace wave {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8080;
  int pupils = 20;
  double spreadSeconds = 0;  // starts spread evenly over this time; 0 = all at once
  int answers = 0;           // answers per pupil; 0 = every question of the test
  int thinkMillis = 0;       // mean think time before each answer; 0 = flat out
  int concurrency = 1000;    // pupils active at once (one keep-alive connection each)
  int testId = 0;            // 0 = prepare a new test
  int testQuestions = 20;    // questions of a prepared test
  int perKind = 40;          // questions of every kind in each prepared base
  int classSize = 30;
  double rightShare = 0.6;   // chance that an answer is right
  std::uint64_t seed = 1;
  std::string root;          // installation root: bases, results, database
  std::string json;          // report file
  std::string serverBin;     // start the server from here
  std::string serverLog;
  int serverPid = 0;         // or watch an already running one
  int proxyPort = 0;         // pupils go through a proxy here; the started server stays on port
  std::string storeUrl;      // the servers' PostgreSQL store, read for the checks; empty: bin/database.dbs
  double killAfter = -1;     // seconds into the wave; < 0 = no fault
  double downSeconds = 1;    // how long the killed server stays away
  int timeoutMillis = 60000; // per request
  int maxSeconds = 900;      // the whole run, preparation included
  bool statics = true;
  bool lists = true;
};

struct Pupil {
  int index = 0;
  std::int64_t idUser = 0;
  std::int64_t idGroup = 0;
  std::string fio;
  std::string pass;  // the password digest the page sends

  // The personal test as received.
  std::int32_t idTesting = 0;
  std::int64_t srs = 0;  // the session token, below 2^48
  std::vector<TestQuestion> questions;
  std::vector<const TQuestion*> baseQuestions;  // with the keys
  std::vector<std::string> planned;  // by num - 1: the answer the pupil will give, empty = none
  std::vector<std::string> keys;     // by num - 1: what the page holds now
  std::map<int, std::string> okSaved;  // num -> key of every save answered "OK"
  int okSavedBeforeKill = 0;           // answers in saves answered "OK" before the kill
  int resumes = 0;

  std::int32_t expectedScore = 0;
  std::int32_t maxScore = 0;
  std::string expectedMark;
  std::vector<std::string> submitted;  // keys of the final sheet
  bool finished = false;
  bool failed = false;
};

class Wave {
 public:
  explicit Wave(Options options);
  // Preparation, wave, checks, report; the process exit code.
  int run();

 private:
  // Preparation through the server's own endpoints.
  boost::asio::awaitable<void> prepare();
  boost::asio::awaitable<std::string> adminCommand(HttpConnection& conn, const std::string& table,
                                                   const std::string& action, std::int64_t id,
                                                   const std::string& data, std::string* payload);
  boost::asio::awaitable<void> installBase(HttpConnection& conn, TQuestionBase& base, const std::string& dir);
  boost::asio::awaitable<void> createPupils();
  void loadMarkRules();

  // The wave.
  boost::asio::awaitable<void> playAll();
  boost::asio::awaitable<void> playPupil(Pupil& p);
  boost::asio::awaitable<bool> pupilSession(Pupil& p, HttpConnection& conn);
  boost::asio::awaitable<bool> takeTest(Pupil& p, HttpConnection& conn, bool resume);
  boost::asio::awaitable<void> faultTimer();
  boost::asio::awaitable<void> waitServerUp();
  boost::asio::awaitable<void> acquireSlot();
  void releaseSlot();
  boost::asio::awaitable<void> sleepFor(std::chrono::milliseconds ms);
  std::string sheetJson(const Pupil& p) const;
  void computeExpected(Pupil& p);

  // A request whose failure, when the server was killed meanwhile, is not an
  // error but a reason to resume.
  struct Outcome {
    HttpResult reply;
    bool interrupted = false;
  };
  boost::asio::awaitable<Outcome> send(HttpConnection& conn, const std::string& endpoint, std::string target,
                                       std::string body = {}, std::string contentType = {});

  // Checks after the wave.
  void verifyResults(nlohmann::json& report);
  void verifyGradedSheets(nlohmann::json& report);
  bool serverReady();

  Options opt_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::endpoint server_;   // where the pupils' requests go
  boost::asio::ip::tcp::endpoint backend_;  // the server this wave starts and kills
  WaveStats stats_;
  std::unique_ptr<ServerProcess> process_;
  std::unique_ptr<AnswerKeys> keys_;
  std::vector<Pupil> pupils_;
  std::vector<MarkRule> markRules_;
  std::map<std::int64_t, std::int32_t> ballByBase_;  // id_file -> rule's points, for a prepared test
  std::vector<std::string> staticFiles_;
  std::string runTag_;
  std::string prepareError_;
  std::vector<std::string> checkFailures_;

  int freeSlots_ = 0;
  std::deque<boost::asio::steady_timer*> slotWaiters_;
  bool serverDown_ = false;
  int killGeneration_ = 0;
  double killedAt_ = -1;
  double upAgainAt_ = -1;
  long peakBeforeKillKiB_ = -1;
  Clock::time_point deadline_;
};

}  // namespace wave
