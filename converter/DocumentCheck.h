#pragma once
// What a document file is, told from its bytes before the office opens it:
// an office run on a password-protected document can only fail, and on
// random bytes with a document's name it "succeeds" with garbage text.
#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace lumora::converter {

enum class DocumentCheck {
  Ok,            // looks like the format its name says (or one the office reads under that name)
  NotADocument,  // no word-processor document at all
  Protected,     // encrypted with a password
};

// suffix: the file name's suffix, lower case ("docx", "odt", "doc", "rtf").
DocumentCheck CheckDocumentBytes(const QByteArray& bytes, const QString& suffix);
DocumentCheck CheckDocumentFile(const QString& file);

// One file of a zip package (.docx, .odt), unpacked; nothing when the
// package has no such file or it cannot be read.
std::optional<QByteArray> ZipFileEntry(const QByteArray& zip, const QByteArray& name);

// Every file of a zip package in its order: name and unpacked content.
// Nothing when the package cannot be read.
std::optional<std::vector<std::pair<QByteArray, QByteArray>>> ZipFiles(const QByteArray& zip);
// A zip package of these files, in this order, stored without compression.
QByteArray MakeZip(const std::vector<std::pair<QByteArray, QByteArray>>& files);

}  // namespace lumora::converter
