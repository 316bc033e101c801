-- The account client's network intent and its unfinished account request
-- (stored encrypted), and the newest key versions seen per account, so that an
-- older key set is refused.
CREATE TABLE account_client (
    id           INTEGER PRIMARY KEY CHECK (id = 1),
    generation   INTEGER NOT NULL CHECK (generation > 0),
    auto_sign_in INTEGER NOT NULL CHECK (auto_sign_in IN (0, 1)),
    pending      BLOB
) STRICT;

INSERT INTO account_client (id, generation, auto_sign_in, pending) VALUES (1, 1, 0, NULL);

CREATE TABLE account_network_versions (
    account_id    INTEGER PRIMARY KEY CHECK (account_id > 0),
    key_epoch     INTEGER NOT NULL CHECK (key_epoch > 0),
    keys_revision INTEGER NOT NULL CHECK (keys_revision > 0)
) STRICT;
