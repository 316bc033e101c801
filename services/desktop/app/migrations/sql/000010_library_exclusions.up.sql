-- Paths the user removed from the library; every later scan leaves them out.
-- subtree 1 covers the folder and everything below it, 0 the path only.
CREATE TABLE library_exclusions (
    album_id INTEGER NOT NULL REFERENCES albums (id) ON DELETE CASCADE,
    rel_path TEXT    NOT NULL,
    subtree  INTEGER NOT NULL CHECK (subtree IN (0, 1)),
    PRIMARY KEY (album_id, rel_path, subtree)
) STRICT, WITHOUT ROWID;
