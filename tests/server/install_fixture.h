#pragma once
// A testing server with the file endpoints and a real catalogue, plus the
// containers and upload bodies the administrator program sends, built with
// the shared library.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/FileUtils.h"
#include "core/PackData.h"
#include "core/QuestionBase.h"
#include "protocol/Encoding.h"
#include "server/endpoints/FileEndpoints.h"
#include "tests/server/TestInstallation.h"
#include "tests/server/TestServer.h"
#include "server/store/Database.h"

namespace lumora::test {

using lumora::rowCount;
using lumora::rowValue;

using Entries = std::vector<std::pair<std::string, std::string>>;

// A container: count, content type, then each entry's name and bytes.
inline std::string containerBytes(const Entries& entries, const std::string& contentType = "kvxbase") {
  std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
  TPackData pack;
  pack.setStream(&s);
  pack.putSize(static_cast<std::uint32_t>(entries.size()));
  pack.putString(contentType);
  for (const auto& [name, bytes] : entries) {
    pack.putString(name);
    pack.putStream(bytes);
  }
  return s.str();
}

// The scrambled document of base, as saveToFile writes it.
inline std::string documentBytes(const TQuestionBase& base, const std::filesystem::path& work) {
  std::filesystem::create_directories(work);
  const std::string file = (work / "document.jsc").string();
  if (!base.saveToFile(file)) throw std::runtime_error("cannot save base");
  std::string bytes;
  ReadWholeFile(file, bytes);
  return bytes;
}

// A base with one question per picture, each showing it.
inline std::unique_ptr<TQuestionBase> pictureBase(const std::vector<std::string>& pictures,
                                                  const std::string& subject = "Физика",
                                                  const std::string& theme = "Оптика") {
  auto base = std::make_unique<TQuestionBase>();
  base->SetInfo(subject, theme, "", 0);
  base->FInfo.author = "Петров";
  base->FInfo.version = 3;
  auto q = makeQuestion(kKindOne, "Без рисунка", {{"да", 0}, {"нет", 0}});
  q->SetKey(variantIds(*q, {0}));
  base->addQuestion(std::move(q));
  for (const std::string& p : pictures) {
    auto pq = makeQuestion(kKindOne, "Что на рисунке? [img]" + p + "[/img]", {{"луч", 0}, {"линза", 0}});
    pq->SetKey(variantIds(*pq, {1}));
    base->addQuestion(std::move(pq));
  }
  return base;
}

inline std::string percentEncode(std::string_view text) { return lumora::protocol::PercentEncode(text); }

inline const std::string kBoundary = "----LumoraBoundary7MA4YWxkTrZu0gW";

// A form body with one file part per entry, as a browser or the
// administrator program lays it out.
inline std::string multipartBody(const Entries& parts, const std::string& boundary = kBoundary) {
  std::string body;
  for (const auto& [name, bytes] : parts)
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
            "\"\r\nContent-Type: image\r\n\r\n" + bytes + "\r\n";
  return body + "--" + boundary + "--\r\n";
}

// Every file below folder with its bytes, by relative path.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string bytes;
    if (entry.is_regular_file()) ReadWholeFile(entry.path().string(), bytes);
    files[std::filesystem::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : "")] = bytes;
  }
  return files;
}

class InstallServer {
 public:
  explicit InstallServer(EndpointList extra = {}) : server_(std::move(extra)) {
    db_ = makeCatalogue(server_.root().path() / "bin" / "database.dbs");
    ctx().db = db_.get();
    ctx().log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
  }

  ServerContext& ctx() { return server_.context(); }
  Database& db() { return *db_; }
  TestServer& server() { return server_; }
  std::filesystem::path root() const { return server_.root().path(); }
  std::filesystem::path bases() const { return root() / "bases"; }
  std::filesystem::path temporary() const { return root() / "temporary"; }
  std::filesystem::path images() const { return root() / "html" / "images"; }
  std::vector<std::string> log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  Response upload(const std::string& name, const std::string& bytes) {
    return server_.post("/uploadfile.cmd?filename=" + percentEncode(name), multipartBody({{"upload.bin", bytes}}),
                        "multipart/form-data; boundary=" + kBoundary);
  }
  Response get(const std::string& target) { return server_.get(target); }

  // Uploads the container as the administrator program does
  // (id\id.packbase) and installs it.
  Response installContainer(const std::string& id, const std::string& container) {
    const std::string name = id + "\\" + id + ".packbase";
    const Response up = upload(name, container);
    if (up.body != "OK") return up;
    return get("/installbase.cmd?filename=" + percentEncode(name) + "&code=12345");
  }
  // A container of the base's document and the pictures given.
  Response installBase(const TQuestionBase& base, const Entries& pictures = {}) {
    const std::string id = std::to_string(base.FInfo.id);
    Entries entries{{id + ".jsc", documentBytes(base, root() / "work")}};
    for (const auto& [name, bytes] : pictures) entries.emplace_back(id + "\\" + name, bytes);
    return installContainer(id, containerBytes(entries));
  }

  nlohmann::json baseRows() { return rows(*db_, "SELECT * FROM bases ORDER BY id"); }

 private:

  TestServer server_;
  std::unique_ptr<Database> db_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

}  // namespace lumora::test
