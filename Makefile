# Quarvel: `make run` builds and starts the server, `make test` runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/test
CONFIG_DIR ?= ./.quarvel

.PHONY: all deps test-deps build build-test run test bench clean

all: build

deps:
	scripts/install-deps.sh build

test-deps:
	scripts/install-deps.sh build test

build: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVEL_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target quarvel

run: build
	$(RELEASE_DIR)/cmd/quarvel/quarvel -c $(CONFIG_DIR) run

build-test: test-deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON -DQUARVEL_TESTS=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	scripts/run-tests.sh $(TEST_DIR) $(JOBS)

bench: test-deps
	scripts/install-deps.sh fuzz
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BENCH=ON -DQUARVEL_TESTS=OFF
	JOBS=$(JOBS) scripts/check-thread-safety.sh build/bench
	cmake --build build/bench -j $(JOBS) --target http_bench_servers execution_bench scheduler_bench event_stream_bench history_bench ssh_bench
	build/bench/bench/execution_bench
	build/bench/bench/scheduler_bench
	build/bench/bench/event_stream_bench
	bench/http_bench.sh build/bench
	bench/history_bench.sh build/bench
	scripts/with-test-services.sh build/bench/bench/ssh_bench

clean:
	rm -rf build
