#pragma once
// Placeholders in a template's cells, written "<" + name + ">": a row
// member, a value for every sheet ("now", "subj"), or a column group
// ("<prefix*>").
#include <QString>
#include <QVariant>
#include <map>
#include <optional>

namespace lumora::manager::xlsx {

// Letters, digits, "_", "#" and "*": what may stand between "<" and ">".
bool isPlaceholderName(const QString& name);

// Replaces each known "<name>" in one pass, from members first (when given),
// then values: inserted values are never scanned again, so a value holding
// "<now>" stays as it is. Unknown names stay unless dropUnknown.
QString replacePlaceholders(const QString& text, const std::map<QString, QString>& values, const QVariantMap* members,
                            bool dropUnknown);

// The member a cell names when its whole text is one placeholder.
std::optional<QString> soleMember(const QString& text);

}  // namespace lumora::manager::xlsx
