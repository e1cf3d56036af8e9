#pragma once
// The file name the save dialog proposes for a new base: the subject with
// the characters no file system takes (and path separators) made "_"; and
// the file dialogs' filter for bases.
#include <QString>

namespace lumora::converter {

// "<subject>.packbase"; "База заданий.packbase" when nothing usable is left.
QString ProposedFileName(const QString& subject);

// "База заданий KVX (*.packbase)" in the interface language.
QString PackbaseFilter();

}  // namespace lumora::converter
