/*
 * Turns stored text into the HTML a pupil's browser would show, by walking it once from left to
 * right. Text between accepted tags gathers in a pending buffer, which flush decodes, escapes and
 * splits at stored break sequences. Accepted tags are written out anew, with only the attributes
 * that pass a check. A stack of open tag names lets a closing tag also close the tags opened
 * inside it, and lets the end close whatever is left. Anything not accepted goes back into pending
 * and so shows as escaped text, including table tags that do not fit the nesting. PupilPictureName
 * applies the same picture check to addresses.
 */
#include "converter/widgets/PupilMarkup.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include "core/QuestionBase.h"

namespace lumora::converter {

namespace {

const QString kPictures = QStringLiteral("/images/");

// Unknown named entities are kept as written, and so are numeric ones that are zero, above the
// Unicode range or surrogates. For example, "&#x41;" becomes "A" while "&#xD800;" stays as it is.
// Named entities are looked up without regard to case.
QString DecodeEntities(const QString& text) {
  static const QRegularExpression entity(QStringLiteral("&(#x[0-9a-fA-F]{1,6}|#[0-9]{1,7}|[a-zA-Z]+);"));
  static const QHash<QString, QString> named{{QStringLiteral("lt"), QStringLiteral("<")},
                                             {QStringLiteral("gt"), QStringLiteral(">")},
                                             {QStringLiteral("amp"), QStringLiteral("&")},
                                             {QStringLiteral("quot"), QStringLiteral("\"")},
                                             {QStringLiteral("apos"), QStringLiteral("'")},
                                             {QStringLiteral("nbsp"), QString(QChar(0x00A0))}};
  QString out;
  qsizetype from = 0;
  for (auto it = entity.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    out += text.mid(from, m.capturedStart() - from);
    from = m.capturedEnd();
    const QString body = m.captured(1);
    if (body.startsWith(QLatin1Char('#'))) {
      bool ok = false;
      const bool hex = body.size() > 1 && (body[1] == QLatin1Char('x') || body[1] == QLatin1Char('X'));
      const uint code = hex ? body.mid(2).toUInt(&ok, 16) : body.mid(1).toUInt(&ok, 10);
      if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
        const char32_t c = code;
        out += QString::fromUcs4(&c, 1);
      } else {
        out += m.captured(0);
      }
      continue;
    }
    const auto n = named.constFind(body.toLower());
    out += n == named.constEnd() ? m.captured(0) : *n;
  }
  out += text.mid(from);
  return out;
}

// Only a flat name directly under /images/, made of letters, digits, underscore, hyphen and dot,
// passes. The ".." test also refuses names such as "/images/a..b".
bool SafePictureSource(const QString& src) {
  static const QRegularExpression safe(QStringLiteral("^/images/[A-Za-z0-9_\\-.]+$"));
  return safe.match(src).hasMatch() && !src.contains(QLatin1String(".."));
}

// Returns the first attribute of that name, comparing names lower-cased, with its value decoded.
// The value may be double-quoted, single-quoted or bare. A name given without a value yields an
// empty string.
QString Attribute(const QString& attributes, QLatin1String name) {
  static const QRegularExpression attribute(
      QStringLiteral("([^\\s=/\"'<>]+)(?:\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'=<>`]+)))?"));
  for (auto it = attribute.globalMatch(attributes); it.hasNext();) {
    const auto m = it.next();
    if (m.captured(1).toLower() != name) continue;
    for (int k = 2; k <= 4; ++k)
      if (m.capturedStart(k) >= 0) return DecodeEntities(m.captured(k));
    return {};
  }
  return {};
}

struct Tag {
  qsizetype length = 0;
  bool closing = false;
  QString name;
  QString attributes;
  bool selfClosing = false;
};

// Only the next 2000 characters are searched, so a longer tag is not read and falls to text. Group
// 3 is the attribute text and group 4 the trailing slash.
bool ReadTag(const QString& text, qsizetype at, Tag& tag) {
  static const QRegularExpression re(
      QStringLiteral("^<(\\/?)([a-zA-Z][a-zA-Z0-9]*)((?:\\s+[^>]*?)?)\\s*(\\/?)>"));
  const auto m = re.match(text.mid(at, 2000));
  if (!m.hasMatch()) return false;
  tag = {m.capturedLength(0), m.capturedLength(1) > 0, m.captured(2).toLower(), m.captured(3), m.capturedLength(4) > 0};
  return true;
}

// Gives the index of the innermost open table part, or -1. An inline closing tag must lie after
// it, so it cannot close tags across a cell.
qsizetype LastTablePart(const QStringList& open) {
  for (qsizetype k = open.size() - 1; k >= 0; --k)
    if (open[k] == QLatin1String("table") || open[k] == QLatin1String("tr") || open[k] == QLatin1String("td") ||
        open[k] == QLatin1String("th"))
      return k;
  return -1;
}

}  // namespace

QString PupilPictureName(const QString& src) {
  return SafePictureSource(src) ? src.mid(kPictures.size()) : QString();
}

QString PupilHtml(const QString& stored) {
  static const QStringList kInline{QStringLiteral("b"), QStringLiteral("i"), QStringLiteral("u"),
                                   QStringLiteral("sup"), QStringLiteral("sub")};
  static const QStringList kTable{QStringLiteral("table"), QStringLiteral("tr"), QStringLiteral("td"),
                                  QStringLiteral("th")};
  // Stored breaks are the literal two-character backslash sequences, not real line-feed
  // characters.
  static const QRegularExpression storedBreak(QStringLiteral("\\\\r\\\\n|\\\\n|\\\\r"));
  // "[img]" tags are first made into img tags by ImgTagsToHtml. They then pass the same check as
  // any img written in the text.
  const QString text =
      QString::fromStdString(ImgTagsToHtml(stored.toStdString(), kPictures.toStdString(), std::string_view()));
  QString out;
  QStringList open;
  QString pending;
  const auto flush = [&] {
    if (pending.isEmpty()) return;
    const QStringList lines = DecodeEntities(pending).split(storedBreak);
    for (qsizetype k = 0; k < lines.size(); ++k) {
      if (k > 0) out += QLatin1String("<br/>");
      out += lines[k].toHtmlEscaped();
    }
    pending.clear();
  };
  for (qsizetype i = 0; i < text.size();) {
    Tag tag;
    // A "<" that starts no readable tag is ordinary text.
    if (text[i] != QLatin1Char('<') || !ReadTag(text, i, tag)) {
      pending += text[i++];
      continue;
    }
    const QString raw = text.mid(i, tag.length);
    i += tag.length;
    if (tag.name == QLatin1String("br") && !tag.closing) {
      flush();
      out += QLatin1String("<br/>");
      continue;
    }
    if (tag.name == QLatin1String("img") && !tag.closing) {
      const QString src = Attribute(tag.attributes, QLatin1String("src"));
      if (SafePictureSource(src)) {
        flush();
        out += QStringLiteral("<img src=\"%1\" alt=\"Рисунок\" style=\"vertical-align: middle\"/>").arg(src.toHtmlEscaped());
      } else {
        // An img with an unsafe or missing source is shown as its own text.
        pending += raw;
      }
      continue;
    }
    if (kTable.contains(tag.name) && !tag.selfClosing) {
      // Rows open only in a table, cells only in a row of the innermost
      // table; only spans pass, as small numbers.
      qsizetype at = open.size();  // what stays open
      bool fits = true;
      if (tag.closing) {
        at = open.lastIndexOf(tag.name);
        fits = at >= 0;
      } else if (tag.name == QLatin1String("tr")) {
        at = open.lastIndexOf(QStringLiteral("table")) + 1;
        fits = at > 0;
      } else if (tag.name != QLatin1String("table")) {
        at = open.lastIndexOf(QStringLiteral("tr")) + 1;
        fits = at > 0 && open.lastIndexOf(QStringLiteral("table")) < at - 1;
      }
      if (fits) {
        flush();
        while (open.size() > at) out += QLatin1String("</") + open.takeLast() + QLatin1Char('>');
        if (!tag.closing) {
          out += QLatin1Char('<') + tag.name;
          if (tag.name == QLatin1String("table"))
            out += QStringLiteral(" border=\"1\" cellspacing=\"0\" cellpadding=\"4\"");
          // Spans are taken from the tag's attributes and kept only on cells, and only as numbers
          // from 1 to 99.
          for (const char* span : {"rowspan", "colspan"}) {
            static const QRegularExpression small(QStringLiteral("^[1-9][0-9]?$"));
            const QString value = Attribute(tag.attributes, QLatin1String(span));
            if ((tag.name == QLatin1String("td") || tag.name == QLatin1String("th")) && small.match(value).hasMatch())
              out += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(span), value);
          }
          out += QLatin1Char('>');
          open.push_back(tag.name);
        }
        continue;
      }
    }
    // Inline tags that carry any attributes are not accepted and fall through to text.
    if (kInline.contains(tag.name) && tag.attributes.trimmed().isEmpty() && !tag.selfClosing) {
      if (!tag.closing) {
        flush();
        out += QLatin1Char('<') + tag.name + QLatin1Char('>');
        open.push_back(tag.name);
        continue;
      }
      // A closing tag closes the nearest open one of its name and all
      // opened inside it; a stray one is text.
      if (const qsizetype at = open.lastIndexOf(tag.name); at >= 0 && at > LastTablePart(open)) {
        flush();
        while (open.size() > at) out += QLatin1String("</") + open.takeLast() + QLatin1Char('>');
        continue;
      }
    }
    pending += raw;
  }
  // At the end, unclosed tags are closed innermost first, so the output is balanced.
  flush();
  while (!open.isEmpty()) out += QLatin1String("</") + open.takeLast() + QLatin1Char('>');
  return out;
}

}  // namespace lumora::converter
