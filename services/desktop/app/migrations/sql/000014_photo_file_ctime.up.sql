-- The inode change time, in nanoseconds since the Unix epoch, of a photo
-- file as it was last read: an edit that keeps the size and puts the
-- modification time back (touch -r, cp -p, some metadata editors) still
-- moves it. NULL for rows recorded before; the next scan stores it without
-- reading the file when the size and modification time still agree.
ALTER TABLE photos ADD COLUMN file_ctime_ns INTEGER;
