/*
 * Writes a question base in two steps. The base file goes into a process-private WorkFolder, and
 * the packed container is written under a temporary name beside the target, loaded back and
 * compared on id and question count. Only then is it renamed over the target. Each failure returns
 * false with a reason built from UiText lookups that fall back to Russian defaults. SaveOpenedBase
 * raises the version around SaveBase and lowers it again on failure, and WriteViewHtml puts the
 * analysis page into the same per-id folder.
 */
#include "converter/BaseSaver.h"
#include "converter/UiTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QCoreApplication>

#include <cstdio>

#include <memory>

#include "converter/TaskAnalysis.h"
#include "core/BaseFiles.h"
#include "core/QuestionBase.h"

namespace lumora::converter {

const QString kSaveFailedMessage = QStringLiteral("Ошибка сохранения файла, попробуйте еще раз");

// QTemporaryDir replaces the XXXXXX with a unique suffix when it creates the folder.
WorkFolder::WorkFolder() : dir_(QDir::tempPath() + QStringLiteral("/kvxConverter-XXXXXX")) {}

QString WorkFolder::path() const { return dir_.path() + QLatin1Char('/'); }

QString WorkFolder::baseFolder(const TQuestionBase& base) const {
  return path() + QString::number(base.FInfo.id) + QLatin1Char('/');
}

QString WorkFolder::jscFile(const TQuestionBase& base) const {
  return path() + QString::number(base.FInfo.id) + QStringLiteral(".jsc");
}

// error may be null, in which case fail() only returns false.
bool SaveBase(const TQuestionBase& base, const WorkFolder& work, const QString& packbase, QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = UiText("msgSaveFailed", kSaveFailedMessage) + QStringLiteral(" (") + why + QLatin1Char(')');
    return false;
  };
  if (!work.isValid()) return fail(UiText("errNoWorkFolder", QStringLiteral("нет рабочей папки")));
  const QString jsc = work.jscFile(base);
  if (!base.saveToFile(QFile::encodeName(jsc).toStdString())) return fail(UiText("errBaseNotWritten", QStringLiteral("не записан файл базы")));

  const QFileInfo target(packbase);
  if (!QDir(target.absolutePath()).exists()) return fail(UiText("errNoFolder", QStringLiteral("нет папки")) + QLatin1Char(' ') + target.absolutePath());
  // The temporary file sits beside the target so that the rename stays on one
  // file system; it keeps the extension so that it can be read back.
  const QString temporary = target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                            QStringLiteral(".") + QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".packbase");
  // Clears a file left behind by an earlier failed save under the same process id.
  QFile::remove(temporary);
  const std::string tmp = QFile::encodeName(temporary).toStdString();
  std::unique_ptr<TQuestionBase> check;
  // The read-back catches a pack that reports success but yields a file that doesn't load or has
  // lost questions. Short-circuiting ensures check is non-null before it is dereferenced.
  if (!PackBase(QFile::encodeName(jsc).toStdString(), tmp) || !LoadBase(check, tmp) ||
      check->FInfo.id != base.FInfo.id || check->QuestionsCount() != base.QuestionsCount()) {
    QFile::remove(temporary);
    return fail(UiText("errFileNotWritten", QStringLiteral("не записан файл")) + QLatin1Char(' ') + target.fileName());
  }
  // On POSIX systems rename replaces an existing target in one step, so readers see either the old
  // file or the new one.
  if (std::rename(tmp.c_str(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
    QFile::remove(temporary);
    return fail(UiText("errNotReplaced", QStringLiteral("не удалось заменить")) + QLatin1Char(' ') + target.fileName());
  }
  return true;
}

bool SaveOpenedBase(TQuestionBase& base, const WorkFolder& work, const QString& packbase, QString* error) {
  // The version is raised before saving so that the written file carries the new number.
  ++base.FInfo.version;
  if (SaveBase(base, work, packbase, error)) return true;
  --base.FInfo.version;
  return false;
}

QString WriteViewHtml(const TQuestionBase& base, const WorkFolder& work) {
  const QString folder = work.baseFolder(base);
  if (!QDir().mkpath(folder)) return {};
  QSaveFile file(folder + QStringLiteral("view.html"));
  const QByteArray page = ViewHtmlPage(AnalysisSummary(base, QString()),
                                       QString::fromStdString(base.FInfo.subject + " " + base.FInfo.theme));
  // QSaveFile writes to a temporary file and replaces view.html only on commit. A short write or a
  // failed commit leaves any old page in place and returns an empty path.
  if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size() || !file.commit()) return {};
  return file.fileName();
}

}  // namespace lumora::converter
