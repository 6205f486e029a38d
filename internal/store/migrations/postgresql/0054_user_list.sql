-- +migrate Up
-- The user list: read in name order, with the teams of each user counted.
CREATE INDEX user_full_name_idx ON "user" (full_name, user_id);
CREATE INDEX team_user_user_id_idx ON team_user (user_id);
