-- The number of photo rows of each folder of an album, and of those marked
-- missing, kept up to date by the photo triggers below: opening an album
-- reads its folders' figures instead of counting every photo row, so it
-- costs the same at 100 000 photos as at 1 000. A folder without photo rows
-- has no row here.
CREATE TABLE photo_folder_counts (
    album_id INTEGER NOT NULL,
    folder   TEXT    NOT NULL,
    total    INTEGER NOT NULL,
    missing  INTEGER NOT NULL,
    PRIMARY KEY (album_id, folder)
) STRICT, WITHOUT ROWID;

INSERT INTO photo_folder_counts (album_id, folder, total, missing)
SELECT album_id, folder, COUNT(*), COUNT(missing_since) FROM photos GROUP BY album_id, folder;

CREATE TRIGGER photo_folder_count_insert
AFTER INSERT ON photos
BEGIN
    INSERT INTO photo_folder_counts (album_id, folder, total, missing)
    VALUES (NEW.album_id, NEW.folder, 1, NEW.missing_since IS NOT NULL)
    ON CONFLICT (album_id, folder) DO UPDATE SET total = total + 1, missing = missing + excluded.missing;
END;

-- Also run for the photos an album's deletion takes with it.
CREATE TRIGGER photo_folder_count_delete
AFTER DELETE ON photos
BEGIN
    UPDATE photo_folder_counts SET total = total - 1, missing = missing - (OLD.missing_since IS NOT NULL)
    WHERE album_id = OLD.album_id AND folder = OLD.folder;
    DELETE FROM photo_folder_counts WHERE album_id = OLD.album_id AND folder = OLD.folder AND total <= 0;
END;

-- A photo moved to another folder or album, or marked missing or found
-- again; a missing photo's new missing time changes no figure.
CREATE TRIGGER photo_folder_count_edit
AFTER UPDATE OF album_id, folder, missing_since ON photos
WHEN OLD.album_id IS NOT NEW.album_id OR OLD.folder IS NOT NEW.folder
  OR (OLD.missing_since IS NULL) IS NOT (NEW.missing_since IS NULL)
BEGIN
    UPDATE photo_folder_counts SET total = total - 1, missing = missing - (OLD.missing_since IS NOT NULL)
    WHERE album_id = OLD.album_id AND folder = OLD.folder;
    DELETE FROM photo_folder_counts WHERE album_id = OLD.album_id AND folder = OLD.folder AND total <= 0;
    INSERT INTO photo_folder_counts (album_id, folder, total, missing)
    VALUES (NEW.album_id, NEW.folder, 1, NEW.missing_since IS NOT NULL)
    ON CONFLICT (album_id, folder) DO UPDATE SET total = total + 1, missing = missing + excluded.missing;
END;
