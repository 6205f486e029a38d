-- +migrate Up
-- The list pages read an index in the order they answer, whatever the number of rows: the tasks
-- of each project by name (the task list is ordered by project name, then task name), the
-- webhooks by name, and the personal access tokens newest first, of everyone or of one user.
CREATE INDEX task_project_id_name_idx ON task (project_id, name);
CREATE INDEX webhook_name_idx ON webhook (name);
CREATE INDEX personal_access_token_creation_ts_idx ON personal_access_token (creation_ts, personal_access_token_id);
CREATE INDEX personal_access_token_user_id_creation_ts_idx ON personal_access_token (user_id, creation_ts);
