-- The protection of the local library: exactly one row. Protection is local
-- to this database; the library rows already stored stay as they are.
CREATE TABLE library_access (
    id             INTEGER PRIMARY KEY CHECK (id = 1),
    format_version INTEGER NOT NULL,
    generation     INTEGER NOT NULL CHECK (generation > 0),
    mode           TEXT    NOT NULL CHECK (mode IN ('guest', 'protected')),
    key_set        BLOB    NOT NULL
) STRICT;

INSERT INTO library_access (id, format_version, generation, mode, key_set)
VALUES (1, 1, 1, 'guest', x'7b7d');
