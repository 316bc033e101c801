-- The engine carries the indexes and the triggers over to the new name.
ALTER TABLE album_folders RENAME TO album_subfolders;
