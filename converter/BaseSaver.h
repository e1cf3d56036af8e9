#pragma once
// Writing a base: the scrambled base file <id>.jsc and the picture folder
// <id>/ in the converter's private working folder, view.html beside the
// pictures, and the ".packbase" container. The container is written to a
// temporary file, read back and only then renamed over the target, so a
// failed save leaves the teacher's old file as it was.
#include <QString>
#include <QTemporaryDir>

class TQuestionBase;

namespace lumora::converter {

// A working folder of this process only (mode 0700 under the system's
// temporary folder), removed with everything in it when destroyed.
class WorkFolder {
 public:
  WorkFolder();
  bool isValid() const { return dir_.isValid(); }
  // With a trailing "/".
  QString path() const;
  // path() + id + "/": where a base's pictures live.
  QString baseFolder(const TQuestionBase& base) const;
  QString jscFile(const TQuestionBase& base) const;

 private:
  QTemporaryDir dir_;
};

// Saves the base as <work>/<id>.jsc and packs it with the pictures it uses
// into packbase. error gets a Russian reason on failure.
bool SaveBase(const TQuestionBase& base, const WorkFolder& work, const QString& packbase, QString* error);

// An opened base: its version rises by one, and stays risen only when the
// save succeeds.
bool SaveOpenedBase(TQuestionBase& base, const WorkFolder& work, const QString& packbase, QString* error);

// Writes the analysis summary as <work>/<id>/view.html (UTF-8, declared),
// pictures shown from the same folder. Returns the file's path, empty on failure.
QString WriteViewHtml(const TQuestionBase& base, const WorkFolder& work);

extern const QString kSaveFailedMessage;

}  // namespace lumora::converter
