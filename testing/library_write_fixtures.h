// The change-control tables of the library (scope row, lock identity, move
// journal) as the migrations create them, plus one library table guarded by
// a trigger of the same form, for tests below the application layer.
#pragma once

namespace hollvane::testing {

inline constexpr const char* kLibraryWriteSchema = R"sql(
CREATE TABLE library_write_scope (
    id           INTEGER PRIMARY KEY CHECK (id = 1),
    generation   INTEGER NOT NULL,
    token        TEXT,
    albums       TEXT    NOT NULL DEFAULT '[]' CHECK (json_valid(albums)),
    operation_id TEXT    NOT NULL DEFAULT ''
) STRICT;
INSERT INTO library_write_scope (id, generation, token) VALUES (1, 0, NULL);
CREATE TABLE library_moves (
    operation_id TEXT    PRIMARY KEY,
    album_id     INTEGER NOT NULL UNIQUE,
    version      INTEGER NOT NULL CHECK (version > 0),
    phase        TEXT    NOT NULL CHECK (phase IN ('prepared', 'published')),
    snapshot     TEXT    NOT NULL CHECK (json_valid(snapshot))
) STRICT, WITHOUT ROWID;
CREATE TABLE library_lock_identity (
    id       INTEGER PRIMARY KEY CHECK (id = 1),
    identity TEXT    NOT NULL
) STRICT;
CREATE TABLE items (album_id INTEGER NOT NULL, name TEXT NOT NULL) STRICT;
CREATE TRIGGER items_admit BEFORE INSERT ON items
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = NEW.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = NEW.album_id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;
)sql";

}  // namespace hollvane::testing
