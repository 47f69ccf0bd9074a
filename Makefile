# The two set-up commands: `make demo` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo bench clean fuzz soak

all: build

deps:
	@bash scripts/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@bash scripts/run-tests.sh $(BUILD)
	@bash scripts/run-sanitizers.sh

demo: build
	@bash scripts/run-demo.sh $(BUILD)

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
