-- +migrate Up notransaction
-- Provisioning over SCIM: users and teams of an identity provider.
ALTER TABLE auth_provider ADD COLUMN scim_enabled_fg bool NOT NULL DEFAULT false;
ALTER TABLE auth_provider ADD COLUMN scim_token_hash text;
ALTER TABLE auth_provider ADD COLUMN oidc_auth_provider_external_id_matching_claim text;
UPDATE auth_provider SET oidc_auth_provider_external_id_matching_claim = 'sub' WHERE auth_provider_type = 'OIDC';
ALTER TABLE "user" ADD COLUMN scim_user_name text;
ALTER TABLE team ADD COLUMN external_team_id text;
-- SQLite refuses to add a column that references another table with a non-NULL default
-- while foreign keys are enforced; existing teams all become internal teams.
PRAGMA foreign_keys=OFF;
ALTER TABLE team ADD COLUMN auth_provider_id text NOT NULL DEFAULT 'internal' REFERENCES auth_provider (auth_provider_id) ON UPDATE CASCADE ON DELETE CASCADE;
PRAGMA foreign_keys=ON;
-- Team names are unique per provider.
DROP INDEX team_name_uindex;
CREATE UNIQUE INDEX team_auth_provider_id_name_idx ON team (auth_provider_id, name);
