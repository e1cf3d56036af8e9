#pragma once
// server/install: bringing bases and tests onto the server. BaseInstall
// unpacks and registers a question base; TestTransfer installs and packs
// tests; BaseCheck checks (and repairs) the installed bases; Removal
// removes tests and bases with what depends on them. Question pictures are
// converted for the browser by the top-level pictures library (Qt, kept out
// of the server library).
//
// Installing question bases on the server: the files under bases/, the
// pictures for the browser under html/images/ and the base's row in the
// bases table. Rows are looked up by id_file, the base's own 64-bit id, so
// that tests moved between servers find their bases again.
#include <cstdint>
#include <string>

#include "core/QuestionBase.h"
#include "server/ServerContext.h"
#include "server/store/Database.h"

// The bases row of the base with that id, -1 when there is none (or no
// store).
std::int64_t findBaseRow(ServerContext& ctx, std::int64_t idFile);

// Inserts the base's row, or updates it in place when the base is already
// installed, so tests that use it keep their rules. False only when the
// store refuses the statement.
bool registerBase(ServerContext& ctx, const TQuestionBase& base);

// status: 0 readable, 2 damaged, 3 missing.
bool setBaseStatus(ServerContext& ctx, std::int64_t rowId, std::int32_t status);

// Installs an uploaded ".packbase": bases/<id>.packbase, bases/<id>.jsc,
// the pictures in bases/<id>/ and their JPEG forms in html/images/, and the
// row. A file that is not a base, or a container with an entry that would
// land outside its folder, fails before anything is written. A picture that
// cannot be converted is logged and skipped.
bool installBase(ServerContext& ctx, const std::string& fileName);
