-- Each person's faces revision changes whenever the set of faces named after
-- the person changes, so that a deletion confirmed against an older set can
-- notice. The values come from one counter that never goes back, because ids
-- of deleted rows can be given again.
ALTER TABLE people ADD COLUMN faces_revision INTEGER NOT NULL DEFAULT 0;

CREATE TABLE faces_revision_counter (
    n INTEGER NOT NULL
) STRICT;

INSERT INTO faces_revision_counter (n) VALUES (0);

CREATE TRIGGER people_revision_on_insert
AFTER INSERT ON people
BEGIN
    UPDATE faces_revision_counter SET n = n + 1;
    UPDATE people SET faces_revision = (SELECT n FROM faces_revision_counter) WHERE id = NEW.id;
END;

CREATE TRIGGER faces_revision_on_insert
AFTER INSERT ON faces
WHEN NEW.person_id IS NOT NULL
BEGIN
    UPDATE faces_revision_counter SET n = n + 1;
    UPDATE people SET faces_revision = (SELECT n FROM faces_revision_counter) WHERE id = NEW.person_id;
END;

CREATE TRIGGER faces_revision_on_update
AFTER UPDATE OF person_id, photo_id ON faces
WHEN OLD.person_id IS NOT NEW.person_id OR (NEW.person_id IS NOT NULL AND OLD.photo_id IS NOT NEW.photo_id)
BEGIN
    UPDATE faces_revision_counter SET n = n + 1;
    UPDATE people SET faces_revision = (SELECT n FROM faces_revision_counter)
    WHERE id = OLD.person_id OR id = NEW.person_id;
END;

CREATE TRIGGER faces_revision_on_delete
AFTER DELETE ON faces
WHEN OLD.person_id IS NOT NULL
BEGIN
    UPDATE faces_revision_counter SET n = n + 1;
    UPDATE people SET faces_revision = (SELECT n FROM faces_revision_counter) WHERE id = OLD.person_id;
END;
