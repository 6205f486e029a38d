-- +migrate Up
-- The host key of an SSH node, pinned at its first contact ("SHA256:..." as OpenSSH writes it).
ALTER TABLE node ADD COLUMN host_key_fingerprint text;
