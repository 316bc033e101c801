-- The local outbox of diagnostic events.
CREATE TABLE diagnostic_events (
    id      TEXT PRIMARY KEY NOT NULL,
    payload TEXT NOT NULL
) STRICT;
