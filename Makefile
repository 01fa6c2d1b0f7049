# The project's commands. Every target first runs the bootstrap, which
# installs missing Debian packages and otherwise does nothing.
PYTHON ?= /usr/bin/python3
BUILD  ?= build
JOBS   ?= $(shell nproc)

.PHONY: all bootstrap configure build test run bench fuzz clean

all: build

bootstrap:
	@bash scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DPython3_EXECUTABLE=$(PYTHON) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The pipeline on the bundled sample run, with a plot of its seeds.
RUN_INPUT  ?= data/sample_run.jsonl.gz
RUN_OUTPUT ?= out/sample_run.seeded.jsonl.gz
RUN_PLOT   ?= out/sample_run.seeds.png

run: build
	@mkdir -p $(dir $(RUN_OUTPUT)) $(dir $(RUN_PLOT))
	@PYTHONPATH=$(BUILD)/python $(PYTHON) -m KORA.pipeline $(RUN_INPUT) -o $(RUN_OUTPUT) --plot $(RUN_PLOT)
	@echo "seeded spills: $(RUN_OUTPUT)"
	@echo "plot of the seeds: $(RUN_PLOT)"

# Speed and memory figures of the pipeline (printed, never asserted).
bench: build
	@PYTHONPATH=$(BUILD)/python $(PYTHON) bench/run_benchmarks.py --build $(BUILD)

# The fuzz targets (tests/fuzz) in a clang build of their own, each run for
# FUZZ_SECONDS: make fuzz FUZZ_SECONDS=600.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
CLANGXX      ?= clang++-14

fuzz: bootstrap
	@cmake -S tests/fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=$(CLANGXX) \
	  -DPython3_EXECUTABLE=$(PYTHON) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
