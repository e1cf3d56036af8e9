#pragma once
// Grading a finished session: its score and mark, the results row, the
// graded sheet, the result page and the report; expiring sessions whose
// time has run out; and closing a session by the administrator.
#include <cstdint>
#include <string>

#include "core/Answers.h"
#include "server/ServerContext.h"
#include "server/sessions/Sessions.h"

// The chosen mark rule: its message for the result page and the mark.
struct TMarkMessage {
  std::string info;
  std::string mark;
};

void findMark(ServerContext& ctx, std::int32_t idTest, std::int32_t score, TMarkMessage& mark);
bool storeResult(ServerContext& ctx, const TUserAnswer& sheet, const TTestSession& session);
// Grades the sheet of session sheet.id_testing; after the time limit and its
// grace the sheet saved in time is graded instead of the one given. resultPath is the result
// page's file path on success (also when the session was graded before),
// empty otherwise; errorMessage says why.
void gradeSession(ServerContext& ctx, TUserAnswer& sheet, std::string& errorMessage,
                  std::string& resultPath);
// Grades session n from the answers it saved, or with none at all: every
// session handed out ends in one results row, zero points if nothing was
// saved. Outputs as gradeSession.
void gradeSavedSession(ServerContext& ctx, std::int32_t n, std::string& errorMessage, std::string& resultPath);
// Grades every limited session that ran out more than 10 s ago.
void expireSessions(ServerContext& ctx);
// Closes a session as the administrator: it is graded from its saved
// answers (zero points without any), as if submitted, which stores its
// results row and ends the session. Its personal test and saved sheet stay.
// True when session n is no longer open (closed now, ended before, or never
// there); false with errorMessage when grading failed: the session then
// stays open, so the attempt is not lost without a result and closing can
// be tried again.
bool closeSession(ServerContext& ctx, std::int32_t idSession, std::string& errorMessage);
