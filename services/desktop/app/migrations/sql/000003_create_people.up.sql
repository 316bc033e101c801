-- People, the faces found on photos, and the suggestions the user refused.
CREATE TABLE people (
    id          INTEGER PRIMARY KEY,
    last_name   TEXT NOT NULL DEFAULT '',
    first_name  TEXT NOT NULL DEFAULT '',
    patronymic  TEXT NOT NULL DEFAULT '',
    maiden_name TEXT NOT NULL DEFAULT '',
    sex         TEXT NOT NULL DEFAULT '' CHECK (sex IN ('', 'm', 'f')),
    born        TEXT NOT NULL DEFAULT '',
    died        TEXT NOT NULL DEFAULT '',
    birthplace  TEXT NOT NULL DEFAULT '',
    notes       TEXT NOT NULL DEFAULT '',
    created_at  TEXT NOT NULL
) STRICT;

CREATE TABLE faces (
    id         INTEGER PRIMARY KEY,
    photo_id   INTEGER NOT NULL REFERENCES photos (id) ON DELETE CASCADE,
    person_id  INTEGER REFERENCES people (id) ON DELETE SET NULL,
    x          INTEGER NOT NULL,
    y          INTEGER NOT NULL,
    w          INTEGER NOT NULL,
    h          INTEGER NOT NULL,
    embedding  BLOB    NOT NULL,
    created_at TEXT    NOT NULL
) STRICT;

CREATE INDEX faces_photo_id ON faces (photo_id);
CREATE INDEX faces_person_id ON faces (person_id);

CREATE TABLE face_rejections (
    face_id     INTEGER NOT NULL REFERENCES faces (id) ON DELETE CASCADE,
    person_id   INTEGER NOT NULL REFERENCES people (id) ON DELETE CASCADE,
    rejected_at TEXT    NOT NULL,
    PRIMARY KEY (face_id, person_id)
) STRICT, WITHOUT ROWID;

CREATE INDEX face_rejections_person_id ON face_rejections (person_id);
