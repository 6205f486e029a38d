-- +migrate Up
-- The executions of each task counted by status, kept by triggers in the transaction of every
-- insert, status change and delete of an execution: the task and project lists read them instead
-- of counting the history.
ALTER TABLE task ADD COLUMN pending_execution_count integer NOT NULL DEFAULT 0;
ALTER TABLE task ADD COLUMN running_execution_count integer NOT NULL DEFAULT 0;
ALTER TABLE task ADD COLUMN done_execution_count integer NOT NULL DEFAULT 0;
ALTER TABLE task ADD COLUMN failed_execution_count integer NOT NULL DEFAULT 0;
ALTER TABLE task ADD COLUMN aborting_execution_count integer NOT NULL DEFAULT 0;
ALTER TABLE task ADD COLUMN aborted_execution_count integer NOT NULL DEFAULT 0;
UPDATE task SET pending_execution_count = c.pending, running_execution_count = c.running,
  done_execution_count = c.done, failed_execution_count = c.failed,
  aborting_execution_count = c.aborting, aborted_execution_count = c.aborted
FROM (SELECT task_id, count(*) FILTER (WHERE execution_status = 'PENDING') AS pending,
  count(*) FILTER (WHERE execution_status = 'RUNNING') AS running,
  count(*) FILTER (WHERE execution_status = 'DONE') AS done,
  count(*) FILTER (WHERE execution_status = 'FAILED') AS failed,
  count(*) FILTER (WHERE execution_status = 'ABORTING') AS aborting,
  count(*) FILTER (WHERE execution_status = 'ABORTED') AS aborted
  FROM execution GROUP BY task_id) c
WHERE c.task_id = task.task_id;
CREATE TRIGGER execution_count_insert AFTER INSERT ON execution BEGIN
  UPDATE task SET pending_execution_count = pending_execution_count + (NEW.execution_status = 'PENDING'),
    running_execution_count = running_execution_count + (NEW.execution_status = 'RUNNING'),
    done_execution_count = done_execution_count + (NEW.execution_status = 'DONE'),
    failed_execution_count = failed_execution_count + (NEW.execution_status = 'FAILED'),
    aborting_execution_count = aborting_execution_count + (NEW.execution_status = 'ABORTING'),
    aborted_execution_count = aborted_execution_count + (NEW.execution_status = 'ABORTED')
  WHERE task_id = NEW.task_id; END;
CREATE TRIGGER execution_count_delete AFTER DELETE ON execution BEGIN
  UPDATE task SET pending_execution_count = pending_execution_count - (OLD.execution_status = 'PENDING'),
    running_execution_count = running_execution_count - (OLD.execution_status = 'RUNNING'),
    done_execution_count = done_execution_count - (OLD.execution_status = 'DONE'),
    failed_execution_count = failed_execution_count - (OLD.execution_status = 'FAILED'),
    aborting_execution_count = aborting_execution_count - (OLD.execution_status = 'ABORTING'),
    aborted_execution_count = aborted_execution_count - (OLD.execution_status = 'ABORTED')
  WHERE task_id = OLD.task_id; END;
CREATE TRIGGER execution_count_update AFTER UPDATE OF execution_status, task_id ON execution
WHEN OLD.execution_status IS NOT NEW.execution_status OR OLD.task_id IS NOT NEW.task_id BEGIN
  UPDATE task SET pending_execution_count = pending_execution_count - (OLD.execution_status = 'PENDING'),
    running_execution_count = running_execution_count - (OLD.execution_status = 'RUNNING'),
    done_execution_count = done_execution_count - (OLD.execution_status = 'DONE'),
    failed_execution_count = failed_execution_count - (OLD.execution_status = 'FAILED'),
    aborting_execution_count = aborting_execution_count - (OLD.execution_status = 'ABORTING'),
    aborted_execution_count = aborted_execution_count - (OLD.execution_status = 'ABORTED')
  WHERE task_id = OLD.task_id; UPDATE task SET pending_execution_count = pending_execution_count + (NEW.execution_status = 'PENDING'),
    running_execution_count = running_execution_count + (NEW.execution_status = 'RUNNING'),
    done_execution_count = done_execution_count + (NEW.execution_status = 'DONE'),
    failed_execution_count = failed_execution_count + (NEW.execution_status = 'FAILED'),
    aborting_execution_count = aborting_execution_count + (NEW.execution_status = 'ABORTING'),
    aborted_execution_count = aborted_execution_count + (NEW.execution_status = 'ABORTED')
  WHERE task_id = NEW.task_id; END;
