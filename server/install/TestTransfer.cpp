#include "server/install/TestTransfer.h"

#include <cstdint>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/Text.h"
#include "records/CatalogueRecords.h"
#include "records/JsonRows.h"
#include "server/store/RecordTemplate.h"
#include "server/install/Removal.h"
#include "server/install/BaseInstall.h"
#include "server/store/RowUtils.h"

namespace {

// The record's change object as the one-element array fillRecordTemplate
// reads, without the members the target table must not receive.
std::string recordText(nlohmann::json object, std::initializer_list<const char*> drop) {
  for (const char* name : drop) object.erase(name);
  return nlohmann::json::array({std::move(object)}).dump();
}

// Runs an INSERT built from the record; the new row's id, or -1 (0 when
// nothing was inserted).
std::int64_t insertRecord(ServerContext& ctx, const char* table, const std::string& record) {
  std::string sql = std::string("INSERT INTO ") + table + "(|fields|) VALUES (|values|)";
  SqlParams params;
  if (!fillRecordTemplate(sql, table, record, params)) return -1;
  std::string answer;
  std::int64_t id = -1;
  if (!ctx.db->InsertSQL(sql, params, answer) || !lumora::ParseInt64(answer, id)) return -1;
  return id;
}

}  // namespace

bool writeTest(ServerContext& ctx, std::int64_t testId, std::ostream& stream) {
  if (!ctx.db) return false;
  const SqlParams byTest{SqlValue(testId)};
  const Rows rows = selectRows(*ctx.db, "SELECT * FROM tests WHERE id=?", byTest);
  if (rows.count() < 1) return false;
  lumora::TTest test;
  if (!test.FromJson(rowObject(rows, 0))) return false;

  // Each rule carries its base's id_file, which the receiving server maps
  // back to its own row.
  const Rows rules = selectRows(*ctx.db,
      "SELECT tr.id, tr.id_base, tr.quest_count, tr.ball, tr.id_test, bs.id_file "
      "FROM test_rules as tr, bases as bs WHERE tr.id_base=bs.id AND tr.id_test=? ORDER BY tr.id",
      byTest);
  if (rules.count() > 0) test.LoadRules(rowsToJson(rules));
  const Rows markRules = selectRows(*ctx.db, "SELECT * FROM mark_rules WHERE id_test=? ORDER BY id", byTest);
  if (markRules.count() > 0) test.LoadMarkRules(rowsToJson(markRules));

  test.SaveToStream(stream);
  return static_cast<bool>(stream);
}

bool installTest(ServerContext& ctx, std::int64_t testId, std::istream& stream) {
  if (!ctx.db) return false;
  lumora::TTest test;
  try {
    if (!test.LoadFromStream(stream)) return false;
  } catch (const std::exception&) {
    return false;
  }
  return ctx.db->Transaction([&] {
    // Every base must be here before anything is written; looked up inside
    // the transaction so that a base removed meanwhile cannot slip through.
    for (lumora::TRule& rule : test.Rules) {
      const std::int64_t row = findBaseRow(ctx, rule.id_file);
      if (row < 0 || row > INT32_MAX) return false;
      rule.id_base = static_cast<std::int32_t>(row);
    }

    nlohmann::json object = test.AsJson();
    // An imported test waits, switched off, until the administrator has
    // looked at it and switches it on.
    object["enable"] = 0;
    const std::string record = recordText(std::move(object), {"id"});

    std::int64_t id = testId;
    if (testId < 0) {
      id = insertRecord(ctx, "tests", record);
      if (id <= 0) return false;
    } else {
      std::string sql = "UPDATE tests SET |data| WHERE id=?";
      SqlParams params;
      if (!fillRecordTemplate(sql, "tests", record, params)) return false;
      params.emplace_back(std::in_place_type<std::int64_t>, testId);
      std::string answer;
      std::int64_t changed = 0;
      // Updating nothing would hang the rules on a test that is not there.
      if (!ctx.db->ExecSQL(sql, params, answer) || !lumora::ParseInt64(answer, changed) || changed < 1)
        return false;
      if (!removeTest(ctx, testId, true)) return false;
    }

    for (const lumora::TRule& rule : test.Rules) {
      nlohmann::json r = rule.AsJson();
      r["id_test"] = id;
      if (insertRecord(ctx, "test_rules", recordText(std::move(r), {"id", "id_file"})) <= 0) return false;
    }
    for (const lumora::TMarkRule& mark : test.MarkRules) {
      nlohmann::json m = mark.AsJson();
      m["id_test"] = id;
      if (insertRecord(ctx, "mark_rules", recordText(std::move(m), {"id"})) <= 0) return false;
    }
    return true;
  });
}
