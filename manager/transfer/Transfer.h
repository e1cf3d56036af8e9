#pragma once
// Moving bases and tests between files and the server: installing a base
// file (.packbase) or a test file (.packtest: the test file "test.dat" and
// one .packbase per base of its rules, the bases installed first), and
// downloading a base or a test into such a file. No widgets here: questions
// and messages go through Prompts, progress through callbacks and every
// request through one runner, so tests call it directly and TransferActions
// puts it behind the window's tool buttons.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/AdminClient.h"

namespace lumora::manager {

class Prompts;

inline const QString kBaseFileFilter = "Базы заданий KVX (*.packbase)";
inline const QString kTestFileFilter = "Тест KVX (*.packtest)";

inline const QString kBaseExistsQuestion = "База уже имеется, желаете ее заменить?";
inline const QString kBaseUploadFailed = "При отправке файлов на сервер произошли ошибки, повторите операцию";
inline const QString kBaseInstallFailed = "При установке базы заданий произошла ошибка";
inline const QString kBaseInstalled = "База заданий успешно установлена";
inline const QString kTestBasesFailed = "При установке баз заданий произошла ошибка";
inline const QString kTestUploadFailed = "При отправке файла на сервер произошла ошибка, повторите операцию";
inline const QString kTestInstallFailed = "При установке теста произошла ошибка";
inline const QString kTestInstalled = "Тест успешно установлен!";
inline const QString kBaseSaved = "База успешно сохранена";
inline const QString kBaseSaveFailed = "При загрузке базы возникли ошибки, попробуйте еще раз";
inline const QString kTestSaved = "Тест успешно сохранен";
inline const QString kTestSaveFailed = "При загрузке теста возникли ошибки, попробуйте еще раз";

// The replace question for a test already on the server; bases names the
// installed bases the test file will overwrite.
QString testExistsQuestion(const QString& subject, const QStringList& bases);

// What a base file says about itself.
struct BaseFileInfo {
  std::int64_t id = 0;
  std::string subject;
  std::string theme;
};

// The bytes of a .packbase read as a base; false when they are none.
bool readPackedBase(const std::string& bytes, BaseFileInfo& info);

// A name proposed to the save dialog: path separators, characters that some
// file systems reserve and control characters become "_", leading dots and
// blanks and trailing dots and blanks go; fallback when nothing is left.
QString safeFileName(const QString& proposed, const QString& fallback);

class Transfer {
 public:
  Transfer(protocol::AdminClient client, Prompts& prompts);

  // The wait window: showProgress(max) shows a bar of max steps, or an
  // endless one for 0; setProgress moves the bar; hideProgress hides it.
  std::function<void(int max)> showProgress;
  std::function<void(int pos)> setProgress;
  std::function<void()> hideProgress;
  // Runs one request; here by default, on a worker thread in the window.
  std::function<void(const std::function<void()>&)> runRequest;
  // Reloads the section's list; called before a success is reported.
  std::function<void()> reloadList;

  // Uploads a base file as id\id.packbase. False when the file is missing,
  // unreadable or no base, or the upload failed.
  bool uploadBase(const QString& localPath);

  // Installs a picked base file; baseRows is the bases section's list.
  // Asks before replacing, tells the outcome. True when installed.
  bool installBaseFile(const QString& localPath, const nlohmann::ordered_json& baseRows);
  // Installs a picked test file, its bases first; testRows is the tests
  // section's list, baseRows the server's bases (they name what a replace
  // overwrites). A file that is no test file ends without a message.
  bool installTestFile(const QString& localPath, const nlohmann::ordered_json& testRows,
                       const nlohmann::ordered_json& baseRows);

  // Downloads base idFile into localPath; only a real base is written, and
  // a failed download leaves an existing file as it was.
  bool downloadBase(const QString& localPath, std::int64_t idFile);
  // Writes test testId with one base file per base of its rules as a test
  // file; nothing is written unless every part arrived.
  bool downloadTest(std::int64_t testId, const QString& localPath);

  // The save actions with their messages.
  void saveBase(const QString& localPath, std::int64_t idFile);
  void saveTest(std::int64_t testId, const QString& localPath);

 private:
  void run(const std::function<void()>& request);
  void show(int max);
  void step(int pos);
  void hide();
  // Uploads a base's container as id\id.packbase.
  bool sendBase(std::int64_t id, const std::string& bytes);
  // Fetches and checks base idFile's container.
  bool fetchBase(std::int64_t idFile, std::string& bytes);

  protocol::AdminClient client_;
  Prompts& prompts_;
};

}  // namespace lumora::manager
