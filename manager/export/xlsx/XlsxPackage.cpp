/*
 * Holds an .xlsx as an ordered list of named parts in memory and moves it to and from disk through
 * libzip. readPackage loads a whole file and unzips every entry into the list, callers change
 * parts with set and remove, and savePackage zips the list into a memory buffer before writing
 * that buffer to the target in one step. The remaining functions turn cell positions and values
 * into the text the sheet XML needs: column letters, A1 references, day numbers for dates and
 * typed cell content.
 */
#include "manager/export/xlsx/XlsxPackage.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <charconv>
#include <cmath>
#include <memory>
#include <pugixml.hpp>
#include <zip.h>

namespace lumora::manager::xlsx {

// Linear search by exact name; the first entry with that name is returned.
QByteArray* Package::find(const std::string& name) {
  for (auto& [entry, data] : entries)
    if (entry == name) return &data;
  return nullptr;
}

const QByteArray* Package::find(const std::string& name) const {
  for (const auto& [entry, data] : entries)
    if (entry == name) return &data;
  return nullptr;
}

// Replacing keeps the part's place in the list, so the zip order stays that of the first set.
void Package::set(const std::string& name, QByteArray data) {
  if (QByteArray* existing = find(name))
    *existing = std::move(data);
  else
    entries.emplace_back(name, std::move(data));
}

void Package::remove(const std::string& name) {
  // Removes every entry with that name; an unknown name does nothing.
  std::erase_if(entries, [&](const auto& entry) { return entry.first == name; });
}

bool readPackage(const QString& path, Package& package, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = "Не удалось открыть " + path + ": " + file.errorString();
    return false;
  }
  const QByteArray bytes = file.readAll();
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The buffer source does not own bytes, which stay alive until the archive is discarded below.
  zip_source_t* source = zip_source_buffer_create(bytes.constData(), bytes.size(), 0, &zerr);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &zerr) : nullptr;
  if (!archive) {
    // A source that zip_open_from_source did not accept is still the caller's to free.
    if (source) zip_source_free(source);
    error = path + " не является книгой .xlsx: " + QString::fromUtf8(zip_error_strerror(&zerr));
    zip_error_fini(&zerr);
    return false;
  }
  zip_error_fini(&zerr);
  package.entries.clear();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  bool ok = true;
  for (zip_int64_t i = 0; i < count && ok; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      ok = false;
      break;
    }
    // Each entry is read whole into a buffer of its stated size. A short read, a missing name or
    // size, or an entry that cannot be opened marks the archive as damaged.
    QByteArray data(static_cast<qsizetype>(st.size), Qt::Uninitialized);
    zip_file_t* entry = zip_fopen_index(archive, i, 0);
    ok = entry && zip_fread(entry, data.data(), st.size) == static_cast<zip_int64_t>(st.size);
    if (entry) zip_fclose(entry);
    if (ok) package.entries.emplace_back(st.name, std::move(data));
  }
  zip_discard(archive);  // frees the source as well
  if (!ok) error = path + ": повреждённый архив";
  return ok;
}

bool savePackage(const Package& package, const QString& target, QString& error) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  // An empty buffer source receives the archive, and ZIP_TRUNCATE starts it empty.
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_TRUNCATE, &zerr) : nullptr;
  zip_error_fini(&zerr);
  if (!archive) {
    if (source) zip_source_free(source);
    error = "Не удалось создать архив";
    return false;
  }
  zip_source_keep(source);  // read the finished bytes after zip_close
  bool ok = true;
  for (const auto& [name, data] : package.entries) {
    // zip_source_buffer does not copy, and the data outlives zip_close.
    zip_source_t* part = zip_source_buffer(archive, data.constData(), data.size(), 0);
    // When zip_file_add fails it does not take part, so part is freed here.
    if (!part || zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8) < 0) {
      if (part) zip_source_free(part);
      ok = false;
      break;
    }
  }
  if (!ok) {
    zip_discard(archive);
    zip_source_free(source);
    error = "Не удалось создать архив";
    return false;
  }
  // zip_close writes every entry into source; when it fails the archive is still open and must be
  // discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    zip_source_free(source);
    error = "Не удалось создать архив";
    return false;
  }
  QByteArray bytes;
  zip_stat_t st;
  // Reads back the finished archive bytes, and the count read must match the size from stat.
  if (zip_source_stat(source, &st) == 0 && zip_source_open(source) == 0) {
    bytes.resize(static_cast<qsizetype>(st.size));
    const zip_int64_t got = zip_source_read(source, bytes.data(), st.size);
    zip_source_close(source);
    ok = got == static_cast<zip_int64_t>(st.size);
  } else {
    ok = false;
  }
  zip_source_free(source);
  if (!ok) {
    error = "Не удалось создать архив";
    return false;
  }
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed write
  // leaves any existing file as it was.
  QSaveFile file(target);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    error = "Не удалось записать " + target + ": " + file.errorString();
    return false;
  }
  return true;
}

// Bijective base 26: 1 is A, 26 is Z, 27 is AA. Example: 28 gives rem 1 (B), then column 1 gives
// A, so the result is AB. Zero or a negative number gives an empty string.
std::string columnName(int column) {
  std::string name;
  while (column > 0) {
    const int rem = (column - 1) % 26;
    name.insert(name.begin(), static_cast<char>('A' + rem));
    column = (column - 1) / 26;
  }
  return name;
}

// Accepts an optional $ before the letters and before the digits, 1 to 3 upper-case letters and 1
// to 7 digits, with nothing after and a row above 0. "$AB$12" gives column 28 and row 12; "a1",
// "A0" and "A1:B2" fail.
bool parseRef(std::string_view ref, int& column, int& row) {
  std::size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  column = 0;
  const std::size_t letters = i;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i - letters < 3) column = column * 26 + (ref[i++] - 'A' + 1);
  if (i == letters) return false;
  if (i < ref.size() && ref[i] == '$') ++i;
  const std::size_t digits = i;
  row = 0;
  while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9' && i - digits < 7) row = row * 10 + (ref[i++] - '0');
  return i > digits && i == ref.size() && row > 0;
}

std::string cellRef(int column, int row) { return columnName(column) + std::to_string(row); }

namespace {
const QDate kEpoch(1899, 12, 30);
}

// Day numbers count from the epoch, so the epoch is 0 and the day after it is 1.
double dateSerial(const QDate& day) { return static_cast<double>(kEpoch.daysTo(day)); }

double dateSerial(const QDateTime& moment) {
  // Time of day becomes the fraction, so 06:00 adds 0.25.
  return dateSerial(moment.date()) + moment.time().msecsSinceStartOfDay() / 86400000.0;
}

CellKind cellKind(const QVariant& value) {
  // Infinite and NaN numbers become text. Other types are text unless their string form is empty,
  // which writes no cell.
  if (!value.isValid() || value.isNull()) return CellKind::Empty;
  switch (value.typeId()) {
    case QMetaType::QDate:
    case QMetaType::QDateTime:
      return CellKind::Date;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return std::isfinite(value.toDouble()) ? CellKind::Number : CellKind::Text;
    default:
      return value.toString().isEmpty() ? CellKind::Empty : CellKind::Text;
  }
}

std::string xmlSafe(const QString& text) {
  QString clean;
  clean.reserve(text.size());
  // A cell holds at most 32767 characters; longer text makes the file unreadable.
  for (QChar ch : text.left(32767)) {
    const char16_t u = ch.unicode();
    // Other control characters are not allowed in XML 1.0 and are dropped.
    if (u >= 0x20 || u == '\t' || u == '\n' || u == '\r') clean.append(ch);
  }
  return clean.toStdString();
}

namespace {

std::string numberText(double value) {
  char buffer[64];
  // to_chars gives the shortest text that reads back as the same double, e.g. "3" for 3.0.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

void writeCellValue(pugi::xml_node cell, const QVariant& value) {
  // Clears the type and content first so a template cell can be reused whatever it held; other
  // attributes, such as the style, stay. An Empty value leaves only those.
  cell.remove_attribute("t");
  while (cell.first_child()) cell.remove_child(cell.first_child());
  switch (cellKind(value)) {
    case CellKind::Empty:
      return;
    case CellKind::Number:
      cell.append_child("v").text().set(numberText(value.toDouble()).c_str());
      return;
    case CellKind::Date: {
      const double serial =
          value.typeId() == QMetaType::QDate ? dateSerial(value.toDate()) : dateSerial(value.toDateTime());
      cell.append_child("v").text().set(numberText(serial).c_str());
      return;
    }
    case CellKind::Text: {
      // Text is written inline, so no shared strings part is needed.
      cell.append_attribute("t") = "inlineStr";
      pugi::xml_node t = cell.append_child("is").append_child("t");
      const std::string text = xmlSafe(value.toString());
      // xml:space preserve keeps leading or trailing whitespace and line breaks that XML readers
      // could otherwise drop.
      if (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                            std::isspace(static_cast<unsigned char>(text.back())) ||
                            text.find('\n') != std::string::npos))
        t.append_attribute("xml:space") = "preserve";
      t.text().set(text.c_str());
      return;
    }
  }
}

}  // namespace lumora::manager::xlsx
