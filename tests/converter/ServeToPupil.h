/*
 * Brings a written base to the pupil's side of a real server. ServeToPupil lays out a fresh
 * installation, starts a local server on it, and drives it through ServerAdmin, which turns every
 * failed answer into an exception. The steps must run in order: the installed base's row feeds the
 * rule, the group's id feeds the pupil, and the test and pupil ids make up the final gettest
 * request. RowId reads ids that may come back as strings or as numbers.
 */
#pragma once
// A written .packbase on a real kvxServer, as a pupil meets it: a fresh
// installation under workDir/root (laid out as `cmake --install` does), the
// base installed through the protocol client, a class, a pupil and a test
// over all of the base's questions, and the personal test the pupil gets.
// The including test defines KVXSERVER, KVXSERVER_EMPTY_DBS and
// LUMORA_SOURCE_DIR and links lumora_local_server.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/QuestionBase.h"
#include "protocol/AdminClient.h"
#include "records/CatalogueRecords.h"
#include "tools/demo/LocalServer.h"

namespace lumora::test {

// The administrator's side of the server through the protocol client; every
// failure throws with the server's answer.
class ServerAdmin {
 public:
  // The port is cast to 16 bits, so a value above 65535 would wrap.
  explicit ServerAdmin(int port)
      : client_(protocol::ServerAddress{"127.0.0.1", static_cast<std::uint16_t>(port), "/"}) {}

  // Installing runs only after a successful upload; the first failing step's error is thrown.
  void installBase(const std::string& name, const std::string& bytes) const {
    protocol::Outcome done = client_.uploadFile(name, bytes);
    if (done.ok()) done = client_.installBase(name);
    if (!done.ok()) throw std::runtime_error(done.error);
  }
  // The change goes out as a one-element JSON array with id -1. An answer that is ok but reports
  // no change still throws. The record's data is returned as the status text.
  std::string insert(const std::string& table, const nlohmann::json& change) const {
    const auto r = client_.action(table, "insert", -1, nlohmann::json::array({change}).dump());
    if (!r.ok() || !r.changed()) throw std::runtime_error(table + " insert: " + r.error + r.record.data);
    return r.record.data;
  }
  // newRowId reads the new row's id out of insert's status text; a status it cannot read throws
  // with that text.
  std::int64_t insertWithId(const std::string& table, const nlohmann::json& change) const {
    std::int64_t id = 0;
    const std::string status = insert(table, change);
    if (!protocol::newRowId(status, id)) throw std::runtime_error(table + " insert gave " + status);
    return id;
  }
  // Parsing with exceptions off turns a malformed payload into a non-array value, so it ends in
  // the runtime_error below rather than a parse exception.
  nlohmann::json select(const std::string& table, std::int64_t id = -1) const {
    const auto r = client_.action(table, "select", id);
    nlohmann::json rows = nlohmann::json::parse(r.payload, nullptr, false);
    if (!r.ok() || !rows.is_array()) throw std::runtime_error(table + " select: " + r.error + r.payload);
    return rows;
  }
  protocol::HttpResponse get(const std::string& target) const { return client_.http().get(target); }

 private:
  protocol::AdminClient client_;
};

// For example, "17" and 17 both give 17.
inline std::int64_t RowId(const nlohmann::json& row) {
  const auto& v = row.at("id");
  return v.is_string() ? std::stoll(v.get<std::string>()) : v.get<std::int64_t>();
}

// Throws when any step fails, with what the server said.
inline nlohmann::json ServeToPupil(const std::filesystem::path& workDir, const std::filesystem::path& packbase,
                                   const TQuestionBase& base) {
  namespace fs = std::filesystem;
  const fs::path root = workDir / "root";
  for (const char* sub : {"bin", "bases", "clients", "resdata", "temporary", "html/results", "html/reports",
                          "html/images", "templates"})
    fs::create_directories(root / sub);
  // The same empty database file is copied twice, as empty.dbs and as database.dbs.
  fs::copy_file(KVXSERVER_EMPTY_DBS, root / "bin" / "empty.dbs");
  fs::copy_file(KVXSERVER_EMPTY_DBS, root / "bin" / "database.dbs");
  fs::copy_file(LUMORA_SOURCE_DIR "/templates/result.html", root / "templates" / "result.html");
  demo::LocalServer server(KVXSERVER, root.string(), (workDir / "server.log").string());
  server.start();
  const ServerAdmin admin(server.port());
  const std::string id = std::to_string(base.FInfo.id);
  std::ifstream in(packbase, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The upload is named after the base's own id, for example 12.packbase for id 12.
  admin.installBase(id + ".packbase", bytes.str());
  std::int64_t baseRow = 0;
  // The last row whose id_file JSON text contains the id wins. A row without id_file dumps as
  // null.
  for (const auto& row : admin.select("bases"))
    if (row.value("id_file", nlohmann::json()).dump().find(id) != std::string::npos) baseRow = RowId(row);
  if (baseRow == 0) throw std::runtime_error("the base is not listed after installation");

  TGroup group;
  group.name = "9Б";
  admin.insert("groups", group.AsJson());
  std::int64_t groupId = 0;
  // groupId becomes the id of the last row listed.
  for (const auto& row : admin.select("groups")) groupId = RowId(row);
  TPupil pupil;
  pupil.fio = "Сидоров Пётр";
  pupil.id_group = static_cast<std::int32_t>(groupId);
  pupil.pass = "555";
  pupil.passChanged = true;
  admin.insert("users", pupil.AsJson());
  std::int64_t pupilId = 0;
  // The group's id is passed as select's id argument; pupilId becomes the last row listed.
  for (const auto& row : admin.select("users", groupId)) pupilId = RowId(row);
  TTest test;
  test.subject = "География";
  test.time_limit = 10;
  test.version = 1;
  nlohmann::json testChange = test.AsJson();
  testChange["enable"] = 1;
  const std::int64_t testId = admin.insertWithId("tests", testChange);
  TRule rule;
  rule.id_test = static_cast<std::int32_t>(testId);
  rule.id_base = static_cast<std::int32_t>(baseRow);
  // The rule draws every question of the base, each worth one point.
  rule.quest_count = base.QuestionsCount();
  rule.ball = 1;
  nlohmann::json ruleChange = rule.AsJson();
  // id_file is removed from the rule's JSON before the insert.
  ruleChange.erase("id_file");
  admin.insertWithId("test_rules", ruleChange);
  const auto reply = admin.get("/gettest.jsn?id_user=" + std::to_string(pupilId) + "&id_test=" +
                               std::to_string(testId) + "&pass=" + PasswordHash("555") + "&prepare=0");
  server.stop();
  // The body must start with the three-byte UTF-8 byte order mark; those bytes are cut off before
  // parsing.
  if (reply.status != 200 || reply.body.rfind("\xEF\xBB\xBF", 0) != 0)
    throw std::runtime_error("gettest: " + reply.body);
  return nlohmann::json::parse(reply.body.substr(3));
}

}  // namespace lumora::test
