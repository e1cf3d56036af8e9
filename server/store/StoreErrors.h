#pragma once
// The two error texts every store gives its callers, whatever the engine.
#include <string>

namespace lumora::store {

// "Ошибка выполнения запроса!" CR LF message.
std::string QueryError(const std::string& message);
// "Ошибка открытия базы данных "path"!" CR LF message.
std::string OpenError(const std::string& path, const std::string& message);

}  // namespace lumora::store
