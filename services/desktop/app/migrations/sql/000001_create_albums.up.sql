-- Registered album folders and the subfolders a scan found in them. An album
-- is located by its path; its root folder has no subfolder row.
CREATE TABLE albums (
    id            INTEGER PRIMARY KEY,
    path          TEXT    NOT NULL UNIQUE,
    title         TEXT    NOT NULL,
    marker_id     TEXT,
    dir_device    INTEGER,
    dir_inode     INTEGER,
    missing_since TEXT,
    scanned_at    TEXT,
    created_at    TEXT    NOT NULL
) STRICT;

CREATE TABLE album_folders (
    id       INTEGER PRIMARY KEY,
    album_id INTEGER NOT NULL REFERENCES albums (id) ON DELETE CASCADE,
    rel_path TEXT    NOT NULL,
    UNIQUE (album_id, rel_path)
) STRICT;
