-- +migrate Up
-- The executions of each task counted by status, kept by statement triggers in the transaction of
-- every insert, status change and delete of executions: the task and project lists read them
-- instead of counting the history.
ALTER TABLE task ADD COLUMN pending_execution_count bigint NOT NULL DEFAULT 0,
  ADD COLUMN running_execution_count bigint NOT NULL DEFAULT 0,
  ADD COLUMN done_execution_count bigint NOT NULL DEFAULT 0,
  ADD COLUMN failed_execution_count bigint NOT NULL DEFAULT 0,
  ADD COLUMN aborting_execution_count bigint NOT NULL DEFAULT 0,
  ADD COLUMN aborted_execution_count bigint NOT NULL DEFAULT 0;
UPDATE task SET pending_execution_count = c.pending,
  running_execution_count = c.running,
  done_execution_count = c.done,
  failed_execution_count = c.failed,
  aborting_execution_count = c.aborting,
  aborted_execution_count = c.aborted
FROM (SELECT task_id, count(*) FILTER (WHERE execution_status = 'PENDING') AS pending,
  count(*) FILTER (WHERE execution_status = 'RUNNING') AS running,
  count(*) FILTER (WHERE execution_status = 'DONE') AS done,
  count(*) FILTER (WHERE execution_status = 'FAILED') AS failed,
  count(*) FILTER (WHERE execution_status = 'ABORTING') AS aborting,
  count(*) FILTER (WHERE execution_status = 'ABORTED') AS aborted
  FROM execution GROUP BY task_id) c
WHERE c.task_id = task.task_id;
-- The changed executions of one statement as (task, status, +1 or -1), added to the counters of
-- their tasks in one update per statement.
CREATE FUNCTION execution_count_change() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE delta text := CASE TG_OP
  WHEN 'INSERT' THEN 'SELECT task_id, execution_status, 1 AS sign FROM new_rows'
  WHEN 'DELETE' THEN 'SELECT task_id, execution_status, -1 AS sign FROM old_rows'
  ELSE 'SELECT n.task_id, n.execution_status, 1 AS sign FROM new_rows n JOIN old_rows o USING (execution_id) '
    'WHERE n.execution_status <> o.execution_status OR n.task_id <> o.task_id UNION ALL '
    'SELECT o.task_id, o.execution_status, -1 FROM new_rows n JOIN old_rows o USING (execution_id) '
    'WHERE n.execution_status <> o.execution_status OR n.task_id <> o.task_id' END; BEGIN
  EXECUTE 'UPDATE task t SET pending_execution_count = t.pending_execution_count + c.pending,
    running_execution_count = t.running_execution_count + c.running,
    done_execution_count = t.done_execution_count + c.done,
    failed_execution_count = t.failed_execution_count + c.failed,
    aborting_execution_count = t.aborting_execution_count + c.aborting,
    aborted_execution_count = t.aborted_execution_count + c.aborted
  FROM (SELECT d.task_id, coalesce(sum(d.sign) FILTER (WHERE d.execution_status = ''PENDING''), 0) AS pending,
    coalesce(sum(d.sign) FILTER (WHERE d.execution_status = ''RUNNING''), 0) AS running,
    coalesce(sum(d.sign) FILTER (WHERE d.execution_status = ''DONE''), 0) AS done,
    coalesce(sum(d.sign) FILTER (WHERE d.execution_status = ''FAILED''), 0) AS failed,
    coalesce(sum(d.sign) FILTER (WHERE d.execution_status = ''ABORTING''), 0) AS aborting,
    coalesce(sum(d.sign) FILTER (WHERE d.execution_status = ''ABORTED''), 0) AS aborted
    FROM (' || delta || ') d GROUP BY d.task_id) c WHERE t.task_id = c.task_id'; RETURN NULL; END $$;
CREATE TRIGGER execution_count_insert AFTER INSERT ON execution REFERENCING NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION execution_count_change();
CREATE TRIGGER execution_count_delete AFTER DELETE ON execution REFERENCING OLD TABLE AS old_rows
  FOR EACH STATEMENT EXECUTE FUNCTION execution_count_change();
CREATE TRIGGER execution_count_update AFTER UPDATE ON execution REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION execution_count_change();
