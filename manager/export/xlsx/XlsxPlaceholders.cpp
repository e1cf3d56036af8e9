/*
 * Scans text for "<name>" tokens and swaps each one for a member or sheet-wide value in a single
 * left-to-right pass; soleMember spots a cell whose trimmed text is exactly one such token.
 */
#include "manager/export/xlsx/XlsxPlaceholders.h"

namespace lumora::manager::xlsx {

bool isPlaceholderName(const QString& name) {
  if (name.isEmpty()) return false;
  for (QChar ch : name)
    if (!(ch.isLetterOrNumber() || ch == '_' || ch == '#' || ch == '*')) return false;
  return true;
}

QString replacePlaceholders(const QString& text, const std::map<QString, QString>& values, const QVariantMap* members,
                            bool dropUnknown) {
  QString out;
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype open = text.indexOf('<', i);
    if (open < 0) break;
    const qsizetype close = text.indexOf('>', open + 1);
    // With no closing '>' the loop stops, and the line after the loop appends the rest unchanged.
    if (close < 0) break;
    const QString name = text.mid(open + 1, close - open - 1);
    // Only the text up to and including this '<' is copied before scanning resumes after it, so in
    // "a<b <now>" the non-name "b <now" is skipped and "<now>" is still found.
    if (!isPlaceholderName(name)) {
      out += text.mid(i, open + 1 - i);
      i = open + 1;
      continue;
    }
    out += text.mid(i, open - i);
    if (members && members->contains(name)) {
      out += (*members)[name].toString();
    } else if (auto it = values.find(name); it != values.end()) {
      out += it->second;
    } else if (!dropUnknown) {
      out += text.mid(open, close - open + 1);
    }
    i = close + 1;
  }
  out += text.mid(i);
  return out;
}

std::optional<QString> soleMember(const QString& text) {
  const QString t = text.trimmed();
  // A length under 3 rules out "<>", which holds no name.
  if (t.size() < 3 || !t.startsWith('<') || !t.endsWith('>')) return std::nullopt;
  const QString name = t.mid(1, t.size() - 2);
  if (!isPlaceholderName(name)) return std::nullopt;
  return name;
}

}  // namespace lumora::manager::xlsx
