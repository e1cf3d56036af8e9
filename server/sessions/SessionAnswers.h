#pragma once
// The answers a pupil saves on the way: the session's saved sheet in the
// store (session_work.sheet), merged one answer per question of the test
// and committed through the group committer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Answers.h"
#include "core/QuestionBase.h"
#include "server/ServerContext.h"

enum class AnswerFile { Results, Saved };  // resdata/<n>.res, the saved sheet in the store

// Reads an answer sheet; true when it holds at least one answer. Throws
// std::invalid_argument when json is no object with an "answers" array.
bool parseAnswers(std::string_view json, TUserAnswer& sheet);
// Parses the sheet and merges it into the session's saved sheet, which keeps
// at most one answer per question of the test (the newest); answers that fit
// no question are dropped. False with an empty errorMessage when the sheet
// holds no answers; false, with nothing written, and kMsgAnswerTooLong when
// an answer is over kMaxAnswerChars, kMsgSessionEnded when the session was
// graded or closed (or its personal test is gone), kMsgWrongClient when the
// token is not the session's, kMsgTimeOver after the time limit and its
// grace; kMsgAnswersNotSaved when the store could not be read or the
// commit failed. Returns once the commit holding the sheet is durable.
// Throws as parseAnswers does.
bool saveAnswers(ServerContext& ctx, std::string_view json, TUserAnswer& sheet,
                 std::string& errorMessage);
// Puts a sheet's answers in test order, one per question: each at the
// question whose id it names, else at its hint (a place counted from 0, -1
// for none) when that place is free, else left out; questions without an
// answer get an empty one.
void alignWithTest(TUserAnswer& sheet, const std::vector<std::int64_t>& hints, const TQuestionBase& test);
// Reads a stored sheet; true when it holds answers. A saved sheet comes back
// in test order, one answer per question (empty where none was saved).
bool loadAnswers(ServerContext& ctx, std::int32_t idSession, TUserAnswer& sheet, AnswerFile which);
