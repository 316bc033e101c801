-- A person can be known to have died without a known date of death.
ALTER TABLE people ADD COLUMN deceased INTEGER NOT NULL DEFAULT 0 CHECK (deceased IN (0, 1));

UPDATE people SET deceased = 1 WHERE died <> '';
