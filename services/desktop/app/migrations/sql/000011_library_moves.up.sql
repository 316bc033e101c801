-- Everything that lets library changes run safely while albums are registered,
-- relocated, scanned, moved and removed, possibly by two processes at once:
-- registration and items revisions, the live write scope, the move journal,
-- the recorded lock file identity, and triggers that refuse, inside the
-- database itself, writes outside the albums the live scope admits or to an
-- album with another operation's move pending.

-- 1. The registration revision counter: never goes back, so a reader can tell
-- an album from a later one that received the same id.
CREATE TABLE library_registration_counter (
    id       INTEGER PRIMARY KEY CHECK (id = 1),
    revision INTEGER NOT NULL
) STRICT;

INSERT INTO library_registration_counter (id, revision) VALUES (1, 1);

-- 2. Albums registered before this migration keep revision 1.
ALTER TABLE albums ADD COLUMN revision INTEGER NOT NULL DEFAULT 1;

CREATE TRIGGER library_album_insert
AFTER INSERT ON albums
BEGIN
    UPDATE library_registration_counter SET revision = revision + 1 WHERE id = 1;
    UPDATE albums SET revision = (SELECT revision FROM library_registration_counter WHERE id = 1)
    WHERE id = NEW.id;
END;

CREATE TRIGGER library_album_relocate
AFTER UPDATE OF path, dir_device, dir_inode ON albums
BEGIN
    UPDATE library_registration_counter SET revision = revision + 1 WHERE id = 1;
    UPDATE albums SET revision = (SELECT revision FROM library_registration_counter WHERE id = 1)
    WHERE id = NEW.id;
END;


-- 3. The live library write scope, or its absence (token NULL). albums '[]'
-- admits every album.
CREATE TABLE library_write_scope (
    id           INTEGER PRIMARY KEY CHECK (id = 1),
    generation   INTEGER NOT NULL,
    token        TEXT,
    albums       TEXT    NOT NULL DEFAULT '[]' CHECK (json_valid(albums)),
    operation_id TEXT    NOT NULL DEFAULT ''
) STRICT;

INSERT INTO library_write_scope (id, generation, token) VALUES (1, 0, NULL);

-- 4. Moves prepared or published but not finished. No foreign key to albums:
-- deleting an album must never erase what a recovery needs.
CREATE TABLE library_moves (
    operation_id TEXT    PRIMARY KEY,
    album_id     INTEGER NOT NULL UNIQUE,
    version      INTEGER NOT NULL CHECK (version > 0),
    phase        TEXT    NOT NULL CHECK (phase IN ('prepared', 'published')),
    snapshot     TEXT    NOT NULL CHECK (json_valid(snapshot))
) STRICT, WITHOUT ROWID;

CREATE TRIGGER library_album_pending_delete
BEFORE DELETE ON albums
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = OLD.id)
BEGIN
    SELECT RAISE(ABORT, 'library move pending');
END;

-- 5. The identity of the library lock file, recorded once and never replaced.
CREATE TABLE library_lock_identity (
    id       INTEGER PRIMARY KEY CHECK (id = 1),
    identity TEXT    NOT NULL
) STRICT;

-- 6. The items revision changes whenever an album's photos, subfolders or
-- exclusions change.
ALTER TABLE albums ADD COLUMN items_revision INTEGER NOT NULL DEFAULT 0;

CREATE TRIGGER library_photo_insert
AFTER INSERT ON photos
BEGIN
    UPDATE albums SET items_revision = items_revision + 1 WHERE id = NEW.album_id;
END;

CREATE TRIGGER library_photo_delete
AFTER DELETE ON photos
BEGIN
    UPDATE albums SET items_revision = items_revision + 1 WHERE id = OLD.album_id;
END;

CREATE TRIGGER library_photo_edit
AFTER UPDATE OF album_id, rel_path, file_hash, missing_since ON photos
BEGIN
    UPDATE albums SET items_revision = items_revision + 1 WHERE id IN (OLD.album_id, NEW.album_id);
END;

CREATE TRIGGER library_folder_insert
AFTER INSERT ON album_folders
BEGIN
    UPDATE albums SET items_revision = items_revision + 1 WHERE id = NEW.album_id;
END;

CREATE TRIGGER library_folder_delete
AFTER DELETE ON album_folders
BEGIN
    UPDATE albums SET items_revision = items_revision + 1 WHERE id = OLD.album_id;
END;

CREATE TRIGGER library_folder_edit
AFTER UPDATE OF album_id, rel_path ON album_folders
BEGIN
    UPDATE albums SET items_revision = items_revision + 1 WHERE id IN (OLD.album_id, NEW.album_id);
END;

CREATE TRIGGER library_exclusion_insert
AFTER INSERT ON library_exclusions
BEGIN
    UPDATE albums SET items_revision = items_revision + 1 WHERE id = NEW.album_id;
END;

CREATE TRIGGER library_exclusion_delete
AFTER DELETE ON library_exclusions
BEGIN
    UPDATE albums SET items_revision = items_revision + 1 WHERE id = OLD.album_id;
END;

CREATE TRIGGER library_exclusion_edit
AFTER UPDATE OF album_id, rel_path, subtree ON library_exclusions
BEGIN
    UPDATE albums SET items_revision = items_revision + 1 WHERE id IN (OLD.album_id, NEW.album_id);
END;


-- 7. Write admission. An album is refused when a move of another operation is
-- pending for it, or when a live scope admits a list of albums without it.

CREATE TRIGGER library_admit_photo_insert
BEFORE INSERT ON photos
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = NEW.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = NEW.album_id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_photo_delete
BEFORE DELETE ON photos
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = OLD.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = OLD.album_id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_photo_edit
BEFORE UPDATE OF album_id, rel_path, file_hash, missing_since, faces_scanned_at ON photos
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = OLD.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = OLD.album_id))
    OR EXISTS (SELECT 1 FROM library_moves WHERE album_id = NEW.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = NEW.album_id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_folder_insert
BEFORE INSERT ON album_folders
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = NEW.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = NEW.album_id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_folder_delete
BEFORE DELETE ON album_folders
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = OLD.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = OLD.album_id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_folder_edit
BEFORE UPDATE OF album_id, rel_path ON album_folders
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = OLD.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = OLD.album_id))
    OR EXISTS (SELECT 1 FROM library_moves WHERE album_id = NEW.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = NEW.album_id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_exclusion_insert
BEFORE INSERT ON library_exclusions
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = NEW.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = NEW.album_id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_exclusion_delete
BEFORE DELETE ON library_exclusions
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = OLD.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = OLD.album_id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_exclusion_edit
BEFORE UPDATE OF album_id, rel_path, subtree ON library_exclusions
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = OLD.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = OLD.album_id))
    OR EXISTS (SELECT 1 FROM library_moves WHERE album_id = NEW.album_id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = NEW.album_id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_album_register
BEFORE INSERT ON albums
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = NEW.id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = NEW.id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_album_relocate
BEFORE UPDATE OF path, dir_device, dir_inode ON albums
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = OLD.id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = OLD.id))
    OR EXISTS (SELECT 1 FROM library_moves WHERE album_id = NEW.id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = NEW.id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_face_detect
BEFORE INSERT ON faces
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = (SELECT album_id FROM photos WHERE id = NEW.photo_id) AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = (SELECT album_id FROM photos WHERE id = NEW.photo_id)))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;

CREATE TRIGGER library_admit_album_scan
BEFORE UPDATE OF scanned_at ON albums
WHEN EXISTS (SELECT 1 FROM library_moves WHERE album_id = OLD.id AND operation_id <> (SELECT operation_id FROM library_write_scope WHERE id = 1))
    OR EXISTS (SELECT 1 FROM library_write_scope WHERE id = 1 AND token IS NOT NULL AND json_array_length(albums) > 0 AND NOT EXISTS (SELECT 1 FROM json_each(albums) WHERE value = OLD.id))
BEGIN
    SELECT RAISE(ABORT, 'library write outside admitted album or move pending');
END;
