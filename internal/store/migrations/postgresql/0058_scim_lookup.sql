-- +migrate Up
-- The uniqueness checks of SCIM provisioning, which look a provider's user names and team names up
-- without regard to case and its team external ids exactly, at each creation and change.
CREATE INDEX user_auth_provider_id_lower_scim_user_name_idx ON "user" (auth_provider_id, LOWER(scim_user_name));
CREATE INDEX team_auth_provider_id_lower_name_idx ON team (auth_provider_id, LOWER(name));
CREATE INDEX team_auth_provider_id_external_team_id_idx ON team (auth_provider_id, external_team_id);
