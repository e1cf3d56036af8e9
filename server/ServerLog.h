#pragma once
// Log.txt in the program folder: one line per event when the server runs
// with its log switched on (first argument "log").
#include <string_view>

#include "server/ServerContext.h"

void writeLog(ServerContext& ctx, std::string_view message);
