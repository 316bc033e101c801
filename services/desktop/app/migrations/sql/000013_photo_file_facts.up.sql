-- What a rescan compares to notice a photo file changed in place: the size
-- in bytes and the modification time in nanoseconds since the Unix epoch
-- of the file as it was last read. NULL for rows recorded before, which the
-- next scan reads once.
ALTER TABLE photos ADD COLUMN file_size INTEGER;
ALTER TABLE photos ADD COLUMN file_mtime_ns INTEGER;
