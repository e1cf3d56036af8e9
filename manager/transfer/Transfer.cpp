/*
 * Moves question bases and whole tests between local files and the server through the admin
 * client, and reports each outcome through the prompts. Every server request goes through run, so
 * a runRequest hook can take it off the caller. Progress appears only through the optional
 * showProgress, setProgress and hideProgress hooks, and reloadList runs after a successful
 * install. A test travels as a packed container holding test.dat and a .packbase file for each
 * base. Installing unpacks the container into a temporary folder and sends each base before the
 * test; downloading fetches the test and its bases into such a folder and packs them.
 */
#include "manager/transfer/Transfer.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "core/FileUtils.h"
#include "core/PackData.h"
#include "core/QuestionBase.h"
#include "core/Text.h"
#include "manager/connection/Prompts.h"
#include "records/CatalogueRecords.h"
#include "records/JsonRows.h"

namespace lumora::manager {

namespace {

// Server names of the transfer: "\" separates the folder named by the id.
std::string uploadedBaseName(std::int64_t id) {
  // Example: id 42 gives 42\42.packbase on the server.
  const std::string s = std::to_string(id);
  return s + "\\" + s + ".packbase";
}

// A work folder's path with its closing separator, as the container wants.
std::string folderPath(const QTemporaryDir& dir) {
  // The trailing separator lets callers append a file name directly, as in root + "test.dat".
  return QDir::toNativeSeparators(dir.path() + "/").toStdString();
}

bool readLocalFile(const QString& path, std::string& bytes) {
  // An empty path fails without touching the disk.
  return !path.isEmpty() && ReadWholeFile(QDir::toNativeSeparators(path).toStdString(), bytes);
}

// Written whole or not at all: an existing file stays until the new one is
// complete.
bool saveBytes(const QString& path, const std::string& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
    // A short write discards the temporary copy, so the file at path keeps its earlier content.
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

bool readTestFile(const std::string& bytes, TTest& test) {
  try {
    std::istringstream in(bytes, std::ios::binary);
    return test.LoadFromStream(in);
  } catch (...) {
    return false;  // not a whole-test document
  }
}

QString baseName(const nlohmann::ordered_json& rows, int row) {
  return QString::fromStdString(rowValue(rows, row, "subject") + ", " + rowValue(rows, row, "theme"));
}

}  // namespace

QString testExistsQuestion(const QString& subject, const QStringList& bases) {
  QString text = "Тест \"" + subject +
                 "\" уже имеется, тест и входящие в него базы заданий будут перезаписаны, желаете продолжить?";
  // Each base name is quoted in «» and joined, for example «A, x», «B, y».
  if (!bases.isEmpty()) text += "\nБудут заменены базы заданий: «" + bases.join("», «") + "».";
  return text;
}

bool readPackedBase(const std::string& bytes, BaseFileInfo& info) {
  try {
    // The base document is the container's first entry (data block 2).
    std::stringstream stream(bytes, std::ios::in | std::ios::out | std::ios::binary);
    TPackData pack;
    pack.setStream(&stream);
    std::string scrambled;
    if (!pack.seek(2) || !pack.getStream(scrambled)) return false;
    std::unique_ptr<TQuestionBase> base;
    if (!LoadBaseFromScrambled(base, scrambled) || !base) return false;
    // Only the id and the two names are kept; the loaded base is dropped on return.
    info.id = base->Info().id;
    info.subject = base->Info().subject;
    info.theme = base->Info().theme;
    return true;
  } catch (...) {
    return false;
  }
}

QString safeFileName(const QString& proposed, const QString& fallback) {
  static const QString kReserved = "<>:\"/\\|?*";
  QString name;
  // Control characters and characters reserved in file names become "_", and leading and trailing
  // dots and spaces are then cut. Example: " ..my:test?. " becomes "my_test_", while "..." leaves
  // nothing, so fallback is returned.
  for (const QChar c : proposed) name += (c.unicode() < 0x20 || kReserved.contains(c)) ? QChar('_') : c;
  qsizetype start = 0;
  while (start < name.size() && (name[start] == '.' || name[start].isSpace())) ++start;
  qsizetype end = name.size();
  while (end > start && (name[end - 1] == '.' || name[end - 1].isSpace())) --end;
  name = name.mid(start, end - start);
  return name.isEmpty() ? fallback : name;
}

Transfer::Transfer(protocol::AdminClient client, Prompts& prompts) : client_(std::move(client)), prompts_(prompts) {}

void Transfer::run(const std::function<void()>& request) {
  // Without the hook, the request runs directly on the caller.
  if (runRequest) runRequest(request);
  else request();
}

void Transfer::show(int max) {
  if (showProgress) showProgress(max);
}

void Transfer::step(int pos) {
  if (setProgress) setProgress(pos);
}

void Transfer::hide() {
  if (hideProgress) hideProgress();
}

bool Transfer::sendBase(std::int64_t id, const std::string& bytes) {
  protocol::Outcome sent;
  show(0);
  run([&] { sent = client_.uploadFile(uploadedBaseName(id), bytes); });
  hide();
  return sent.ok();
}

bool Transfer::uploadBase(const QString& localPath) {
  std::string bytes;
  BaseFileInfo info;
  // The server folder comes from the id stored inside the base, not from the local file name.
  return readLocalFile(localPath, bytes) && readPackedBase(bytes, info) && sendBase(info.id, bytes);
}

bool Transfer::installBaseFile(const QString& localPath, const nlohmann::ordered_json& baseRows) {
  // The file is read once: the bytes asked about are the bytes sent.
  std::string bytes;
  BaseFileInfo info;
  const bool isBase = readLocalFile(localPath, bytes) && readPackedBase(bytes, info);
  if (isBase) {
    const std::string id = std::to_string(info.id);
    // Asks only when an installed base has the same id_file; declining returns false with no error
    // box.
    for (int i = 0; i < rowCount(baseRows); ++i) {
      if (rowValue(baseRows, i, "id_file") != id) continue;
      if (!prompts_.question(kBaseExistsQuestion)) return false;
      break;
    }
  }
  // What is not a base is refused as an upload that cannot be made.
  if (!isBase || !sendBase(info.id, bytes)) {
    prompts_.error(kBaseUploadFailed);
    return false;
  }
  protocol::Outcome installed;
  show(0);
  // The install names the uploaded file by the same server path that sendBase wrote.
  run([&] { installed = client_.installBase(uploadedBaseName(info.id)); });
  hide();
  if (!installed.ok()) {
    prompts_.error(kBaseInstallFailed);
    return false;
  }
  if (reloadList) reloadList();
  prompts_.information(kBaseInstalled);
  return true;
}

bool Transfer::installTestFile(const QString& localPath, const nlohmann::ordered_json& testRows,
                               const nlohmann::ordered_json& baseRows) {
  // A private work folder, removed with its content whatever happens.
  QTemporaryDir work;
  // Failures up to the question below return false without any message.
  if (!work.isValid() || localPath.isEmpty()) return false;
  const std::string root = folderPath(work);
  {
    std::fstream file(QDir::toNativeSeparators(localPath).toStdString(), std::ios::in | std::ios::binary);
    if (!file) return false;
    TPackData pack;
    pack.setStream(&file);
    if (!pack.unpack(root)) return false;
  }
  std::string testBytes;
  TTest test;
  if (!ReadWholeFile(root + "test.dat", testBytes) || !readTestFile(testBytes, test)) return false;

  // A test without a file id (0) is no copy of any installed test.
  std::int64_t existing = -1;
  const std::string testFileId = std::to_string(test.id_file);
  if (test.id_file != 0) {
    for (int i = 0; i < rowCount(testRows); ++i) {
      std::int64_t id = 0;
      // When several rows share the file id, the last one wins; existing stays -1 when none
      // matches, and installTest receives that value.
      if (rowValue(testRows, i, "id_file") == testFileId && ParseInt64(rowValue(testRows, i, "id"), id)) existing = id;
    }
  }
  if (existing >= 0) {
    QStringList replaced;
    std::set<std::int64_t> named;
    for (const TRule& rule : test.Rules) {
      // Each distinct base is named once in the question, even when several rules use it.
      if (!named.insert(rule.id_file).second) continue;
      for (int i = 0; i < rowCount(baseRows); ++i)
        if (rowValue(baseRows, i, "id_file") == std::to_string(rule.id_file)) replaced << baseName(baseRows, i);
    }
    if (!prompts_.question(testExistsQuestion(QString::fromStdString(test.subject), replaced))) return false;
  }

  QString error;
  const int rules = static_cast<int>(test.Rules.size());
  // Two steps per rule: the odd step comes before the base is sent and the even step after it is
  // installed, so three rules give a maximum of 6. The loop sends one base per rule, so a base
  // used by two rules is sent twice.
  show(2 * rules);
  for (int i = 0; i < rules && error.isEmpty(); ++i) {
    step(2 * i + 1);
    const std::int64_t idFile = test.Rules[static_cast<std::size_t>(i)].id_file;
    std::string bytes;
    BaseFileInfo info;
    // The file must hold the very base the rule names.
    if (!ReadWholeFile(root + std::to_string(idFile) + ".packbase", bytes) || !readPackedBase(bytes, info) ||
        info.id != idFile) {
      error = kTestBasesFailed;
      break;
    }
    protocol::Outcome sent, installed;
    run([&] {
      sent = client_.uploadFile(uploadedBaseName(idFile), bytes);
      // The install is tried only after its upload succeeded.
      if (sent.ok()) installed = client_.installBase(uploadedBaseName(idFile));
    });
    if (!sent.ok() || !installed.ok()) error = kTestBasesFailed;
    else step(2 * i + 2);
  }
  bool done = false;
  if (error.isEmpty()) {
    // The test goes up under its file id, for example 42.dat, and only after every base is
    // installed.
    const std::string name = testFileId + ".dat";
    protocol::Outcome sent, installed;
    run([&] { sent = client_.uploadFile(name, testBytes); });
    if (!sent.ok()) {
      error = kTestUploadFailed;
    } else {
      // existing passes the matched test's id, or -1 when no installed test shares the file id.
      run([&] { installed = client_.installTest(name, existing); });
      if (installed.ok()) done = true;
      else error = kTestInstallFailed;
    }
  }
  // A single message closes the run: information on success, otherwise the first error met.
  hide();
  if (done) {
    if (reloadList) reloadList();
    prompts_.information(kTestInstalled);
  } else if (!error.isEmpty()) {
    prompts_.error(error);
  }
  return done;
}

bool Transfer::fetchBase(std::int64_t idFile, std::string& bytes) {
  protocol::Outcome got;
  std::string received;
  run([&] { got = client_.getBase(std::to_string(idFile) + ".packbase", received); });
  BaseFileInfo info;
  // A reply counts only when it is the base asked for.
  if (!got.ok() || !readPackedBase(received, info) || info.id != idFile) return false;
  bytes = std::move(received);
  return true;
}

bool Transfer::downloadBase(const QString& localPath, std::int64_t idFile) {
  std::string bytes;
  show(0);
  const bool fetched = fetchBase(idFile, bytes);
  hide();
  // Nothing is written when the fetch fails, so an existing local file stays.
  return fetched && saveBytes(localPath, bytes);
}

bool Transfer::downloadTest(std::int64_t testId, const QString& localPath) {
  QTemporaryDir work;
  if (!work.isValid() || localPath.isEmpty()) return false;
  const std::string root = folderPath(work);
  std::string testBytes;
  protocol::Outcome got;
  show(0);
  run([&] { got = client_.getTest(testId, testBytes); });
  TTest test;
  // With ok false, the loop below stops at once, so no base is fetched.
  bool ok = got.ok() && readTestFile(testBytes, test) && WriteFileAtomic(root + "test.dat", testBytes);
  std::vector<std::string> files{root + "test.dat"};
  std::set<std::int64_t> fetched;
  for (const TRule& rule : test.Rules) {
    if (!ok) break;
    if (!fetched.insert(rule.id_file).second) continue;  // one file per base
    std::string bytes;
    const std::string path = root + std::to_string(rule.id_file) + ".packbase";
    // files gains each path even on failure, but ok false skips the packing.
    ok = fetchBase(rule.id_file, bytes) && WriteFileAtomic(path, bytes);
    files.push_back(path);
  }
  std::stringstream packed(std::ios::in | std::ios::out | std::ios::binary);
  if (ok) {
    TPackData pack;
    pack.setStream(&packed);
    // test.dat is the first entry, followed by the bases in rule order.
    ok = pack.addFiles(files, root) && pack.pack("packtest");
  }
  hide();
  return ok && saveBytes(localPath, packed.str());
}

void Transfer::saveBase(const QString& localPath, std::int64_t idFile) {
  // Reports success or a warning here; downloadBase itself shows no message.
  if (downloadBase(localPath, idFile)) prompts_.information(kBaseSaved);
  else prompts_.warning(kBaseSaveFailed);
}

void Transfer::saveTest(std::int64_t testId, const QString& localPath) {
  if (downloadTest(testId, localPath)) prompts_.information(kTestSaved);
  else prompts_.warning(kTestSaveFailed);
}

}  // namespace lumora::manager
