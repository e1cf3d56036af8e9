// Feeds arbitrary replies to readDataInfo: it must never throw or crash, and
// a record it accepts must survive being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/DataInfo.h"

namespace {

bool sameRecord(const lumora::TDataInfo& a, const lumora::TDataInfo& b) {
  if (a.name != b.name || a.dType != b.dType || a.data != b.data || a.columns.size() != b.columns.size())
    return false;
  for (std::size_t i = 0; i < a.columns.size(); ++i) {
    const auto& x = a.columns[i];
    const auto& y = b.columns[i];
    if (x.field != y.field || x.capt != y.capt || x.width != y.width) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(bytes), size);
  lumora::TDataInfo record;
  if (!lumora::readDataInfo(reply, record)) return 0;

  // data may be the payload line, which holds any bytes and is no part of
  // the record's own JSON; compare the rest.
  record.data.clear();
  lumora::TDataInfo again;
  if (!lumora::readDataInfo(lumora::dataInfoToJson(record), again) || !sameRecord(record, again))
    std::abort();
  return 0;
}
