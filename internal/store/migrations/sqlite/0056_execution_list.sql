-- +migrate Up
-- The executions of one task, newest first: a page reads 20 index entries instead of sorting
-- every execution of the task.
CREATE INDEX execution_task_id_creation_ts_idx ON execution (task_id, creation_ts);
