-- Settings kept between runs that are not business entities. A NULL value
-- counts as absent.
CREATE TABLE app_state (
    key        TEXT PRIMARY KEY,
    value      TEXT,
    updated_at TEXT NOT NULL
) STRICT, WITHOUT ROWID;
