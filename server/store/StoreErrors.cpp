/*
 * Builds the two error texts: a fixed heading, CR LF, then the message, with the path quoted for
 * open errors.
 */
#include "server/store/StoreErrors.h"

namespace lumora::store {

std::string QueryError(const std::string& message) {
  return "Ошибка выполнения запроса!\r\n" + message;
}

std::string OpenError(const std::string& path, const std::string& message) {
  return "Ошибка открытия базы данных \"" + path + "\"!\r\n" + message;
}

}  // namespace lumora::store
