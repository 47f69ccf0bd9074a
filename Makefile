# The two set-up commands: `make demo` and `make test`; `make bench` measures speed;
# `make check` runs the quick checks while editing.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build test check demo bench clean fuzz soak package package-check

all: build

deps:
	@bash scripts/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

# The whole suite, built with warnings as errors.
test: CMAKE_FLAGS += -DTOLVAR_WERROR=ON
test: build
	@bash scripts/run-tests.sh $(BUILD)
	@bash scripts/run-sanitizers.sh

# The unit and library checks on the offscreen platform: no sanitizers, no
# network servers, no real windows, no installing or packaging.
check: build
	@bash scripts/run-tests.sh $(BUILD) -L unit -LE install

demo: build
	@bash scripts/run-demo.sh $(BUILD)

# Benchmarks in a Release tree of their own, with repetitions; prints the
# medians and the ratios the speed targets are stated in. Then tolvar-view fed
# through a Mosquitto broker at full speed, against mosquitto_sub, in plain
# MQTT and in Sparkplug B; then the time it takes to move to another node of a
# broker cluster when the one in use is killed, and its start with a back-fill
# store that is down against one without; then its web view with 1 and 50
# WebSocket clients (Debian's Python, with its websockets); then OPC UA, and a
# plant's scale: thousands of topics, hundreds of indicators. Every bench
# runs; `make bench` fails when any target one of them prints is missed, each
# marked where it is printed.
BENCH_BUILD ?= build-bench
BENCH_REPETITIONS ?= 10
bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAR_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(BENCH_BUILD) --target tolvar-bench tolvar-view-bench tolvar-view-spb-bench tolvar-view-failover-bench tolvar-view-backfill-bench tolvar-view-scale-bench
	@QT_QPA_PLATFORM=offscreen $(BENCH_BUILD)/bench/tolvar-bench --benchmark_repetitions=$(BENCH_REPETITIONS) \
		--benchmark_report_aggregates_only=true --benchmark_out=$(BENCH_BUILD)/bench.json --benchmark_out_format=json
	@missed=""; \
	python3 scripts/bench-report.py $(BENCH_BUILD)/bench.json || missed="$$missed tolvar-bench"; \
	$(BENCH_BUILD)/bench/tolvar-view-bench || missed="$$missed tolvar-view-bench"; \
	$(BENCH_BUILD)/bench/tolvar-view-spb-bench || missed="$$missed tolvar-view-spb-bench"; \
	$(BENCH_BUILD)/bench/tolvar-view-failover-bench || missed="$$missed tolvar-view-failover-bench"; \
	$(BENCH_BUILD)/bench/tolvar-view-backfill-bench || missed="$$missed tolvar-view-backfill-bench"; \
	/usr/bin/python3 bench/view-web-bench.py $(BENCH_BUILD)/apps/tolvar-view/tolvar-view || missed="$$missed view-web-bench"; \
	python3 bench/opcua-bench.py $(BENCH_BUILD)/apps/tolvar-view/tolvar-view || missed="$$missed opcua-bench"; \
	$(BENCH_BUILD)/bench/tolvar-view-scale-bench || missed="$$missed tolvar-view-scale-bench"; \
	if [ -n "$$missed" ]; then echo "make bench: targets missed in:$$missed"; exit 1; fi; \
	echo "make bench: every target met"

clean:
	rm -rf $(BUILD)

# The fuzzer alone, for FUZZ_SECONDS (`make test` runs it for 60 s).
FUZZ_SECONDS ?= 60
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/run-sanitizers.sh fuzz

# The long soak runs: 10,000 create/release cycles, then 10 s of redraws at
# 1,000 a second (`make test` runs shorter ones).
SOAK_CYCLES ?= 10000
SOAK_SECONDS ?= 10
soak: build
	@QT_QPA_PLATFORM=offscreen $(BUILD)/tests/reliability/tolvar-soak cycles $(SOAK_CYCLES)
	@QT_QPA_PLATFORM=offscreen $(BUILD)/tests/reliability/tolvar-soak storm $(SOAK_SECONDS)

# The Debian packages: a source package (.dsc, its tarball, .changes) of the
# sources and packaging/debian, and the binary packages dpkg-buildpackage
# builds from it (libtolvar1, libtolvar-dev, tolvar-tools,
# tolvar-designer-plugin, tolvar-opcua-bridge and the -dbgsym packages), in
# $(PACKAGE_BUILD)/debs. CMAKE_FLAGS set the packaging's variables (the
# maintainer); the build inside takes a compiler or a launcher from the
# environment (CXX, CMAKE_CXX_COMPILER_LAUNCHER).
PACKAGE_BUILD ?= build-package
package: deps
	@cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(PACKAGE_BUILD) --target debs
	@ls $(PACKAGE_BUILD)/debs/*

# The heavy package checks, apart from `make test`: in a clean Debian 12
# root made by mmdebstrap with the source package's Build-Depends alone, the
# source package is built twice, in two folders of different names, and the
# two sets of binary packages must be the same byte for byte.
package-check: package
	@bash packaging/check-source-package.sh $(PACKAGE_BUILD)
