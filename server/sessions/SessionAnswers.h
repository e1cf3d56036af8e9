#pragma once
// The answers a pupil saves on the way: clients/<n>.ans, merged one answer
// per question of the test and replaced atomically.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Answers.h"
#include "server/ServerContext.h"

enum class AnswerFile { Results, Saved };  // resdata/<n>.res, clients/<n>.ans

// Reads an answer sheet; true when it holds at least one answer. Throws
// std::invalid_argument when json is no object with an "answers" array.
bool parseAnswers(std::string_view json, TUserAnswer& sheet);
// Parses the sheet and merges it into the session's saved sheet, which keeps
// at most one answer per question of the test (the newest); answers that fit
// no question are dropped. False with an empty errorMessage when the sheet
// holds no answers; false with kMsgWrongClient when its token is not the
// session's, kMsgTimeOver after the time limit and its grace (nothing is
// written), kMsgAnswersNotSaved when the file could not be written.
// Throws as parseAnswers does.
bool saveAnswers(ServerContext& ctx, std::string_view json, TUserAnswer& sheet,
                 std::string& errorMessage);
// Reads a stored sheet; true when it holds answers. A saved sheet comes back
// in test order, one answer per question (empty where none was saved).
bool loadAnswers(ServerContext& ctx, std::int32_t idSession, TUserAnswer& sheet, AnswerFile which);
