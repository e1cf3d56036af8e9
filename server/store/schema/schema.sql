-- The catalogue of kvxServer. empty.dbs is built from this file; the server
-- copies it to database.dbs on its first start.
--
-- Columns the server's SQL compares without quotes are INTEGER (REAL for
-- day numbers), the rest TEXT. Every key is AUTOINCREMENT so that a deleted
-- session's number, which names its files, is never handed out again.

CREATE TABLE groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT DEFAULT '',
  deleted INTEGER DEFAULT 0      -- 1: soft-deleted, never removed
);

CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  fio TEXT DEFAULT '',
  pass TEXT,                              -- MD5 text digest; NULL or empty: none
  id_group INTEGER DEFAULT 0,
  deleted INTEGER DEFAULT 0
);
CREATE INDEX users_group ON users(id_group);

CREATE TABLE tests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  subject TEXT DEFAULT '',
  time_limit INTEGER DEFAULT 0,  -- minutes; 0: none
  shuffle INTEGER DEFAULT 0,
  show_questions INTEGER DEFAULT 0,
  show_answers INTEGER DEFAULT 0,
  enable INTEGER DEFAULT 1,
  id_file INTEGER DEFAULT 0,     -- 64-bit transfer file identity
  version INTEGER DEFAULT 0,
  attempt_limit INTEGER DEFAULT 0  -- graded attempts a pupil may use; 0: unlimited
);

CREATE TABLE test_rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,   -- rules apply in id order
  id_test INTEGER DEFAULT 0,
  id_base INTEGER DEFAULT 0,
  quest_count INTEGER DEFAULT 0,
  ball INTEGER DEFAULT 0
);
CREATE INDEX test_rules_test ON test_rules(id_test);

CREATE TABLE mark_rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  id_test INTEGER DEFAULT 0,     -- 0: every test
  ball_from INTEGER DEFAULT 0,
  ball_to INTEGER DEFAULT 0,
  info TEXT DEFAULT '',
  result TEXT DEFAULT ''
);
CREATE INDEX mark_rules_test ON mark_rules(id_test);

CREATE TABLE bases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  id_file TEXT DEFAULT '',       -- the base's 64-bit id in decimal digits
  subject TEXT DEFAULT '',
  theme TEXT DEFAULT '',
  author TEXT DEFAULT '',
  quest_count INTEGER DEFAULT 0,
  version INTEGER DEFAULT 0,
  status INTEGER DEFAULT 0       -- 0: intact; greater: damaged
);
CREATE INDEX bases_file ON bases(id_file);

CREATE TABLE sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,   -- names the session's client files
  id_user INTEGER DEFAULT 0,
  id_test INTEGER DEFAULT 0,
  time_start INTEGER DEFAULT 0,  -- server seconds
  time_end INTEGER DEFAULT 0,
  time_limit INTEGER DEFAULT 0,  -- seconds; 0 or less: unlimited
  status INTEGER DEFAULT 0,
  created REAL,                           -- day number
  info TEXT                               -- pupil's network address
);
CREATE INDEX sessions_user_test ON sessions(id_user, id_test, status);

CREATE TABLE results (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  id_user INTEGER DEFAULT 0,
  user_name TEXT DEFAULT '',
  id_group INTEGER DEFAULT 0,
  group_name TEXT DEFAULT '',
  id_session INTEGER DEFAULT 0,
  id_test INTEGER DEFAULT 0,
  test_name TEXT DEFAULT '',
  ball INTEGER DEFAULT 0,
  maxball INTEGER DEFAULT 0,
  timecount TEXT DEFAULT '',
  result TEXT DEFAULT '',
  created REAL,                           -- day number of grading
  srs TEXT DEFAULT '',           -- check digest of the row
  info TEXT                               -- pupil's network address
);
CREATE INDEX results_test ON results(id_test);
CREATE INDEX results_user_test ON results(id_user, id_test);

-- A pupil's live work, per session number: the drawn personal test (its
-- base document), the latest saved answer sheet, the result page's file
-- name once graded. The row outlives the session row.
CREATE TABLE session_work (
  id_session INTEGER PRIMARY KEY,
  test TEXT,
  sheet TEXT,
  page TEXT
);
CREATE INDEX results_group ON results(id_group);
