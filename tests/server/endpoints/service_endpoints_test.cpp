// /health, /metrics and \addresses.jsn through the real router and listener.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"

using namespace lumora::test;

namespace {

// A strict reader of the Prometheus text format (version 0.0.4): every
// sample belongs to a family whose TYPE came first, names and labels are
// well formed, values are numbers, histogram buckets are cumulative and end
// in "+Inf" equal to _count. Throws std::runtime_error on the first fault.
struct Exposition {
  // Filled only from "# TYPE" lines; a repeated TYPE throws, so each family has exactly one type.
  std::map<std::string, std::string> types;  // family -> counter, gauge, histogram, ...
  // "name{labels}" as written, labels sorted -> value
  std::map<std::string, double> samples;

  // Throws instead of returning zero, so a missing sample fails the test; the at lambda in
  // MetricsParseAndMoveDuringAWave supplies a zero default where absence is allowed.
  double value(const std::string& key) const {
    auto it = samples.find(key);
    if (it == samples.end()) throw std::runtime_error("no sample " + key);
    return it->second;
  }
};

// The three spellings the format uses for special values are mapped directly; anything else must
// be consumed whole by stod, which itself throws on text like "one".
double ParseValue(const std::string& text) {
  if (text == "+Inf") return INFINITY;
  if (text == "-Inf") return -INFINITY;
  if (text == "NaN") return NAN;
  std::size_t used = 0;
  const double v = std::stod(text, &used);
  if (used != text.size()) throw std::runtime_error("bad value " + text);
  return v;
}

// The family a sample name belongs to, given the declared types.
std::string FamilyOf(const std::string& name, const std::map<std::string, std::string>& types) {
  // An exact TYPE name wins; otherwise a suffix is stripped, e.g. "h_count" with "# TYPE h
  // histogram" gives "h". A suffix on a gauge or counter family is refused, and a name whose TYPE
  // has not been read yet throws.
  if (types.count(name)) return name;
  for (const char* suffix : {"_bucket", "_sum", "_count"}) {
    const std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      const std::string base = name.substr(0, name.size() - s.size());
      auto it = types.find(base);
      if (it != types.end() && (it->second == "histogram" || it->second == "summary")) return base;
    }
  }
  throw std::runtime_error("sample " + name + " before its TYPE");
}

Exposition ParseExposition(const std::string& text) {
  static const std::regex kName("[a-zA-Z_:][a-zA-Z0-9_:]*");
  static const std::regex kLabelName("[a-zA-Z_][a-zA-Z0-9_]*");
  Exposition e;
  std::set<std::string> helped;
  std::istringstream in(text);
  std::string line;
  // Checked up front because getline would quietly accept a last line with no line feed.
  if (text.empty() || text.back() != '\n') throw std::runtime_error("must end in a line feed");
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::istringstream words(line);
      std::string hash, kind, name, rest;
      // Comment lines are split on whitespace; comment kinds other than TYPE and HELP are ignored,
      // and HELP is only checked for being the first for its name.
      words >> hash >> kind >> name;
      if (kind == "TYPE") {
        words >> rest;
        if (!std::regex_match(name, kName)) throw std::runtime_error("bad name " + name);
        if (rest != "counter" && rest != "gauge" && rest != "histogram" && rest != "summary" && rest != "untyped")
          throw std::runtime_error("bad type " + line);
        // TYPE must precede its samples because FamilyOf only sees the types read so far.
        if (e.types.count(name)) throw std::runtime_error("second TYPE for " + name);
        e.types[name] = rest;
      } else if (kind == "HELP") {
        if (!helped.insert(name).second) throw std::runtime_error("second HELP for " + name);
      }
      continue;
    }
    // name{a="x",b="y"} value
    std::size_t i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
    const std::string name = line.substr(0, i);
    if (!std::regex_match(name, kName)) throw std::runtime_error("bad sample name in " + line);
    std::map<std::string, std::string> labels;
    if (i < line.size() && line[i] == '{') {
      ++i;
      // Uses at() throughout, so an unclosed brace or quote runs off the line and throws
      // std::out_of_range; for x{a="1} 1 the value scan never finds its closing quote.
      while (line.at(i) != '}') {
        std::size_t eq = line.find('=', i);
        const std::string label = line.substr(i, eq - i);
        if (!std::regex_match(label, kLabelName)) throw std::runtime_error("bad label in " + line);
        if (line.at(eq + 1) != '"') throw std::runtime_error("unquoted label in " + line);
        std::string value;
        std::size_t j = eq + 2;
        for (; line.at(j) != '"'; ++j) {
          // Only \\, \" and \n are accepted; the stored value is unescaped, so e="a\"b" is kept as
          // a"b.
          if (line[j] == '\\') {
            const char c = line.at(++j);
            if (c != '\\' && c != '"' && c != 'n') throw std::runtime_error("bad escape in " + line);
            value += c == 'n' ? '\n' : c;
          } else {
            value += line[j];
          }
        }
        if (!labels.emplace(label, value).second) throw std::runtime_error("label twice in " + line);
        i = j + 1;
        if (line.at(i) == ',') ++i;
      }
      ++i;
    }
    // Exactly one space separates the sample from its value; a further space would mean a
    // timestamp, which is refused below.
    if (i >= line.size() || line[i] != ' ') throw std::runtime_error("no value in " + line);
    const std::string valueText = line.substr(i + 1);
    if (valueText.find(' ') != std::string::npos) throw std::runtime_error("timestamps are not sent: " + line);
    const std::string family = FamilyOf(name, e.types);
    // Histogram samples must carry _bucket, _sum or _count; a bare "h 1" is refused.
    if (e.types[family] == "histogram" && name == family) throw std::runtime_error("bare histogram sample " + line);
    if (name.size() > 7 && name.compare(name.size() - 7, 7, "_bucket") == 0 && !labels.count("le"))
      throw std::runtime_error("bucket without le: " + line);
    // Key form: labels come from the map in sorted order, written unquoted, so
    // h_bucket{e="a\"b",le="0.5"} becomes h_bucket{e=a"b,le=0.5}; the tests build keys such as
    // {endpoint=/getgroups.jsn} the same way.
    std::string key = name;
    if (!labels.empty()) {
      key += "{";
      bool first = true;
      for (const auto& [k, v] : labels) {
        key += (first ? "" : ",") + k + "=" + v;
        first = false;
      }
      key += "}";
    }
    // Keys are normalised first, so the same labels written in another order count as a duplicate.
    if (!e.samples.emplace(key, ParseValue(valueText)).second) throw std::runtime_error("sample twice: " + line);
  }
  // Histograms: buckets never fall, and the last one is the count.
  for (const auto& [family, type] : e.types) {
    if (type != "histogram") continue;
    std::map<std::string, std::vector<std::pair<double, double>>> series;  // count key -> (le, value)
    const std::string prefix = family + "_bucket{";
    for (const auto& [key, v] : e.samples) {
      if (key.rfind(prefix, 0) != 0) continue;
      // The other labels, in the same order, name the series' _count.
      std::string others, le;
      // Drops the prefix and the closing brace, leaving the comma-joined labels of the key.
      std::istringstream labels(key.substr(prefix.size(), key.size() - prefix.size() - 1));
      std::string label;
      while (std::getline(labels, label, ','))
        if (label.rfind("le=", 0) == 0)
          le = label.substr(3);
        else
          others += (others.empty() ? "" : ",") + label;
      // The remaining labels stay in sorted order, so h_bucket{e=a"b,le=0.5} files (0.5, 1) under
      // h_count{e=a"b}, the exact key of that series' count.
      series[family + "_count" + (others.empty() ? "" : "{" + others + "}")].emplace_back(ParseValue(le), v);
    }
    for (auto& [countKey, buckets] : series) {
      // Pairs sort by numeric le, so +Inf lands last; in the refused case le 1 holds 2 and +Inf
      // holds 1, which falls.
      std::sort(buckets.begin(), buckets.end());
      for (std::size_t k = 1; k < buckets.size(); ++k)
        if (buckets[k].second < buckets[k - 1].second) throw std::runtime_error(family + " buckets fall");
      if (!std::isinf(buckets.back().first)) throw std::runtime_error(family + " has no +Inf bucket");
      // value() also throws when the series has no _count sample at all.
      if (e.value(countKey) != buckets.back().second) throw std::runtime_error(family + ": +Inf is not the count");
    }
  }
  return e;
}

// Each test gets a fresh catalogue in a temporary directory, a server over it, and one group, one
// pupil, one question base and one test with a rule and a marking rule.
class ServiceEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installTemplate(ctx());
    Catalogue cat{*db};
    group = cat.group("7А");
    pupil = cat.pupil("Иванов Иван", std::nullopt, group);
    source = sampleBase();
    const std::int64_t baseRow = cat.base(ctx(), *source);
    test = cat.test("Контрольная", 10);
    cat.rule(test, baseRow, 5, 2);
    cat.markRule(0, 0, 100, "Оценка: [ОЦЕНКА]", "5");
    ctx().databaseFile = (dbRoot.path() / "database.dbs").string();
  }
  ServerContext& ctx() { return server.context(); }
  // With loopback untrusted, the tests expect the local client to be refused administrator
  // endpoints with 403.
  void distrustLoopback() { ctx().settings.ini["admin/trust_loopback"] = "0"; }
  // Checks status and content type, then parses strictly, so any format fault in the scrape fails
  // the calling test.
  Exposition metrics() {
    const Response r = server.get("/metrics");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    return ParseExposition(r.body);
  }

  // Members are built in declaration order: db needs dbRoot's path and server needs db, so this
  // order must stay.
  TempRoot dbRoot;
  std::unique_ptr<Database> db = makeCatalogue(dbRoot.path() / "database.dbs");
  TestServer server{{}, db.get()};
  std::int64_t group = 0, pupil = 0, test = 0;
  std::unique_ptr<TQuestionBase> source;
};

// Each malformed text trips a different check; the accepted text covers HELP, an escaped quote in
// a label value, and _sum and _count carrying the same extra label as the buckets.
TEST(PrometheusReader, RefusesMalformedText) {
  // The reader must catch what it is there to catch.
  for (const char* bad : {
           "x 1\n",                                          // no TYPE
           "# TYPE x gauge\nx{a=\"1} 1\n",                   // label not closed
           "# TYPE x gauge\nx one\n",                        // not a number
           "# TYPE x gauge\n# TYPE x gauge\nx 1\n",          // TYPE twice
           "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_count 1\nh_sum 0\n",
           "# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_count 1\nh_sum 0\n",  // no +Inf
           "# TYPE x gauge\nx 1",                            // no final line feed
       })
    EXPECT_THROW(ParseExposition(bad), std::exception) << bad;
  EXPECT_NO_THROW(ParseExposition(
      "# HELP h t\n# TYPE h histogram\nh_bucket{e=\"a\\\"b\",le=\"0.5\"} 1\nh_bucket{e=\"a\\\"b\",le=\"+Inf\"} 2\n"
      "h_sum{e=\"a\\\"b\"} 0.7\nh_count{e=\"a\\\"b\"} 2\n"));
}

// Health is reachable even with loopback untrusted; the size check makes sure nothing beyond
// status and version is exposed.
TEST_F(ServiceEndpointsTest, HealthAnswersAnyoneWithoutAnythingPrivate) {
  distrustLoopback();
  const Response r = server.get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("cache-control"), "no-store");
  const auto doc = nlohmann::json::parse(r.body);
  EXPECT_EQ(doc["status"], "ok");
  EXPECT_FALSE(doc["version"].get<std::string>().empty());
  EXPECT_EQ(doc.size(), 2u) << r.body;

  // Without its store the server is not healthy, whatever else answers.
  ctx().db = nullptr;
  EXPECT_EQ(server.get("/health").status, 503);
}

// The refusal body must not contain any metric name.
TEST_F(ServiceEndpointsTest, MetricsAndAddressesAreTheAdministratorsOnly) {
  distrustLoopback();
  for (const char* path : {"/metrics", "/addresses.jsn"}) {
    const Response r = server.get(path);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body.find("lumora_"), std::string::npos) << path;
  }
}

// Each listed address must be an http URL carrying the server's own port.
TEST_F(ServiceEndpointsTest, AddressesNameThePortPupilsUse) {
  const Response r = server.get("/addresses.jsn");
  ASSERT_EQ(r.status, 200) << r.body;
  const auto doc = nlohmann::json::parse(r.body);
  EXPECT_EQ(doc["port"], server.port());
  ASSERT_FALSE(doc["addresses"].empty()) << r.body;
  for (const auto& a : doc["addresses"]) {
    const std::string url = a;
    EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
    EXPECT_NE(url.find(":" + std::to_string(server.port()) + "/"), std::string::npos) << url;
  }
}

// Counters are compared as differences between two scrapes, so earlier traffic does not affect the
// result.
TEST_F(ServiceEndpointsTest, MetricsParseAndMoveDuringAWave) {
  const Exposition before = metrics();
  for (const char* family : {"lumora_http_requests_total", "lumora_http_errors_total"})
    EXPECT_EQ(before.types.at(family), "counter") << family;
  EXPECT_EQ(before.types.at("lumora_http_request_duration_seconds"), "histogram");
  for (const char* gauge : {"lumora_sessions_active", "lumora_pupils_started_today", "lumora_saves_waiting",
                            "lumora_database_bytes", "lumora_disk_free_bytes"})
    EXPECT_EQ(before.types.at(gauge), "gauge") << gauge;
  EXPECT_EQ(before.value("lumora_sessions_active"), 0);
  EXPECT_EQ(before.value("lumora_pupils_started_today"), 0);
  EXPECT_GT(before.value("lumora_database_bytes"), 0);
  EXPECT_GT(before.value("lumora_disk_free_bytes"), 0);

  // A small wave: class lists, one pupil opening the test, a few refused
  // requests.
  const int lists = 12;
  for (int i = 0; i < lists; ++i) EXPECT_EQ(server.get("/getgroups.jsn").status, 200);
  const Response opened = server.get("/gettest.jsn?id_user=" + std::to_string(pupil) +
                                     "&id_test=" + std::to_string(test) + "&pass=&prepare=0");
  ASSERT_EQ(opened.status, 200);
  ASSERT_EQ(opened.body.find("MSG"), std::string::npos) << opened.body;
  distrustLoopback();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.get("/action.cmd").status, 403);
  // Restores trust so the second scrape is answered with 200.
  ctx().settings.ini.erase("admin/trust_loopback");
  // Set directly; the second scrape is expected to report it as the lumora_saves_waiting gauge.
  ctx().metrics->savesWaiting = 4;  // as the store's writer would report them

  const Exposition after = metrics();
  const std::string groups = "{endpoint=/getgroups.jsn}";
  const std::string action = "{endpoint=/action.cmd}";
  // An endpoint with no traffic yet may have no sample, so absence is read as zero.
  auto at = [](const Exposition& e, const std::string& key) { return e.samples.count(key) ? e.value(key) : 0.0; };
  EXPECT_EQ(at(after, "lumora_http_requests_total" + groups) - at(before, "lumora_http_requests_total" + groups),
            lists);
  EXPECT_EQ(at(after, "lumora_http_errors_total" + groups), 0);
  // The three refused /action.cmd requests should each count as an error.
  EXPECT_EQ(at(after, "lumora_http_errors_total" + action) - at(before, "lumora_http_errors_total" + action), 3);
  EXPECT_EQ(at(after, "lumora_http_request_duration_seconds_count" + groups) -
                at(before, "lumora_http_request_duration_seconds_count" + groups),
            lists);
  EXPECT_GT(after.value("lumora_http_request_duration_seconds_sum" + groups), 0);
  // The single pupil who opened the test should show as one active session and one start today.
  EXPECT_EQ(after.value("lumora_sessions_active"), 1);
  EXPECT_EQ(after.value("lumora_pupils_started_today"), 1);
  EXPECT_EQ(after.value("lumora_saves_waiting"), 4);
}

}  // namespace
