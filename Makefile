# The two set-up commands: `make demo` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@bash scripts/setup-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: build
	@bash scripts/run-tests.sh $(BUILD)

demo: build
	@bash scripts/run-demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
