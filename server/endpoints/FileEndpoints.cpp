#include "server/endpoints/FileEndpoints.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "core/FileUtils.h"
#include "core/Text.h"
#include "server/install/BaseInstall.h"
#include "server/access/FilesBeneath.h"
#include "server/install/TestTransfer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kNotAllParams = "ERROR - not all parameters set";

void replyText(HttpReply& reply, std::string text) { reply.setText(std::move(text), kTextType); }

// The content type's media type, lower-cased, and its boundary item without
// quotes.
void parseContentType(std::string_view contentType, std::string& mediaType, std::string& boundary) {
  std::size_t semicolon = contentType.find(';');
  mediaType = lumora::AsciiLower(lumora::Trim(contentType.substr(0, semicolon)));
  while (semicolon != std::string_view::npos) {
    const std::size_t start = semicolon + 1;
    semicolon = contentType.find(';', start);
    const std::string item = lumora::Trim(contentType.substr(start, semicolon == std::string_view::npos
                                                                         ? std::string_view::npos
                                                                         : semicolon - start));
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || lumora::AsciiLower(lumora::Trim(item.substr(0, eq))) != "boundary") continue;
    std::string value = lumora::Trim(item.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    boundary = value;
    return;
  }
}

// Reads the body line by line from pos; false when it is exhausted.
bool nextLine(std::string_view body, std::size_t& pos, std::string_view& line) {
  if (pos >= body.size()) return false;
  std::size_t end = body.find('\n', pos);
  if (end == std::string_view::npos) end = body.size();
  line = body.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = end + 1;
  return true;
}

// A fresh file in folder under a random number below 1000000, created
// exclusively so that two downloads never share one.
std::string freshFile(const std::string& folder) {
  std::random_device seed;
  std::mt19937 rng(seed());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string path = folder + std::to_string(rng() % 1000000);
    if (std::FILE* f = std::fopen(path.c_str(), "wbx")) {
      std::fclose(f);
      return path;
    }
  }
  return {};
}

bool parseId(const HttpRequest& request, std::int64_t& id) {
  return lumora::ParseInt64(lumora::Trim(request.param("id")), id);
}

}  // namespace

std::string RequestFilePath(const std::string& folder, std::string_view name) {
  if (!lumora::IsSafeRelativeName(name)) return {};
  return folder + lumora::StoredNameToPath(name);
}

// The request's file name as a path relative to its folder, "/" between the
// elements; empty when the name is not safe.
std::string RequestRelativeName(std::string_view name) {
  if (!lumora::IsSafeRelativeName(name)) return {};
  return lumora::StoredNameToPath(name);
}

void cmdCreateDir(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  replyText(reply, "ERROR");
  const std::string name = lumora::Trim(request.param("dirname"));
  if (name.empty()) return;
  const std::string folder = RequestFilePath(ctx.temporaryDir, name);
  if (folder.empty()) return;
  // One level: the parent must exist.
  if (beneath::MakeFolder(ctx.temporaryDir, RequestRelativeName(name))) replyText(reply, "OK");
  if (ctx.log) ctx.log("Создаем директорию " + folder + "\r\n" + *reply.text);
}

namespace {

// The first part's bytes; false when the part is not closed.
bool uploadedPart(std::string_view body, std::string_view boundary, std::string_view& part) {
  if (boundary.empty()) return false;
  const std::size_t first = body.find(boundary);
  if (first == std::string_view::npos) return false;
  const std::size_t blank = body.find("\r\n\r\n", first);
  if (blank == std::string_view::npos) return false;
  const std::size_t start = blank + 4;
  // The part ends at the CR LF "--" that open the next boundary line; looking
  // for all of it never cuts a file that merely holds the boundary text.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  const std::size_t end = body.find(delimiter, start);
  if (start <= 4 || end == std::string_view::npos) return false;
  part = body.substr(start, end - start);
  return true;
}

}  // namespace

bool saveUploadedPart(std::string_view body, const std::string& target, std::string_view boundary) {
  std::string_view part;
  return uploadedPart(body, boundary, part) && lumora::WriteFileAtomic(target, part);
}

void cmdUploadFile(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  replyText(reply, "ERROR");
  const std::string filename = request.param("filename");
  std::string mediaType, boundary;
  parseContentType(request.contentType, mediaType, boundary);
  if (mediaType != "multipart/form-data") return;

  const auto malformed = [&reply] {
    reply.status = 400;
    reply.setText({});
    // The rest of a malformed upload is not worth reading on this connection.
    reply.closeConnection = true;
  };
  if (boundary.empty()) return malformed();
  const std::string_view body = request.body;
  const std::string opening = "--" + boundary;
  const std::string closing = opening + "--";
  std::size_t pos = 0;
  std::string_view line;
  bool partFound = false;
  while (nextLine(body, pos, line)) {
    if (line == closing) break;
    if (line == opening) {
      partFound = true;
      break;
    }
  }
  if (!partFound) return malformed();

  bool namesFile = false;
  while (nextLine(body, pos, line) && !line.empty())
    if (lumora::AsciiLower(line).find("filename=") != std::string::npos) namesFile = true;
  if (!namesFile && filename.empty()) return;

  const std::string relative = RequestRelativeName(filename);
  if (relative.empty()) return;
  std::string_view part;
  if (uploadedPart(body, boundary, part) && beneath::WriteFile(ctx.temporaryDir, relative, part))
    replyText(reply, "OK");
}

void cmdInstallBase(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  replyText(reply, "ERROR");
  const std::string relative = RequestRelativeName(lumora::Trim(request.param("filename")));
  // The upload is read without following links and installed from a private
  // copy, so nothing put in its place meanwhile is installed instead.
  std::string bytes;
  if (relative.empty() || !beneath::ReadFile(ctx.temporaryDir, relative, bytes)) return;
  const std::string reserved = freshFile(ctx.temporaryDir);
  if (reserved.empty()) return;
  // The copy keeps the upload's extension, which tells the container's kind.
  const std::string copy = reserved + fs::path(relative).extension().string();
  std::error_code ec;
  if (beneath::WriteFile(ctx.temporaryDir, fs::path(copy).filename().string(), bytes) && installBase(ctx, copy)) {
    replyText(reply, "OK");
    // Installed: the upload is not asked for again.
    fs::remove(fs::path(ctx.temporaryDir) / relative, ec);
  }
  fs::remove(copy, ec);
  fs::remove(reserved, ec);
}

void cmdInstallTest(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  std::int64_t id = 0;
  if (!parseId(request, id)) return replyText(reply, kNotAllParams);
  replyText(reply, "ERROR");
  const std::string relative = RequestRelativeName(request.param("filename"));
  std::string bytes;
  if (relative.empty() || !beneath::ReadFile(ctx.temporaryDir, relative, bytes)) return;
  std::istringstream in(std::move(bytes), std::ios::binary);
  if (installTest(ctx, id, in)) {
    replyText(reply, "OK");
    // Installed: the upload is not asked for again.
    std::error_code ec;
    fs::remove(fs::path(ctx.temporaryDir) / relative, ec);
  }
}

void cmdGetBase(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  const std::string name = lumora::Trim(request.param("filename"));
  if (name.empty()) return replyText(reply, {});
  replyText(reply, "ERROR");
  const std::string relative = RequestRelativeName(name);
  // Read here through a handle rather than sent by name, so that the file
  // sent is the one checked.
  std::string bytes;
  if (relative.empty() || !beneath::ReadFile(ctx.basesDir, relative, bytes)) return;
  reply.text.reset();
  reply.contentType = "application/octet-stream";
  reply.streamBytes = std::move(bytes);
}

void cmdGetTest(ServerContext& ctx, const HttpRequest& request, HttpReply& reply) {
  std::int64_t id = 0;
  if (!parseId(request, id)) return replyText(reply, kNotAllParams);
  if (id <= 0) return replyText(reply, {});
  std::error_code ec;
  fs::create_directories(ctx.temporaryDir, ec);
  const std::string file = freshFile(ctx.temporaryDir);
  bool written = false;
  if (!file.empty()) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    written = out && writeTest(ctx, id, out);
    out.close();
    written = written && !out.fail();
  }
  if (!written) {
    if (!file.empty()) fs::remove(file, ec);
    return replyText(reply, "ERROR");
  }
  reply.contentType = "application/octet-stream";
  reply.streamFile = file;
}

