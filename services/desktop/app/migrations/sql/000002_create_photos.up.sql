-- One row per image file of an album, located by album and relative path.
-- A photo that a scan does not find keeps its row and only gets missing_since.
CREATE TABLE photos (
    id               INTEGER PRIMARY KEY,
    album_id         INTEGER NOT NULL REFERENCES albums (id) ON DELETE CASCADE,
    rel_path         TEXT    NOT NULL,
    folder           TEXT    NOT NULL DEFAULT '',
    filename         TEXT    NOT NULL,
    width            INTEGER,
    height           INTEGER,
    file_hash        TEXT    NOT NULL,
    taken_at         TEXT,
    scanned_at       TEXT,
    faces_scanned_at TEXT,
    missing_since    TEXT,
    UNIQUE (album_id, rel_path)
) STRICT;

CREATE INDEX photos_album_id ON photos (album_id);
CREATE INDEX photos_file_hash ON photos (file_hash);
CREATE INDEX photos_album_folder_filename ON photos (album_id, folder, filename);
