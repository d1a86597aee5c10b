# The two commands of the README. Both set up a fresh Debian 12 machine first.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DKARTOTEKA_WERROR=ON
endif

.PHONY: all deps build run test test-main test-sanitize clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)/bin/kartoteka

# Every test: the whole program built with g++, then the register once more
# with clang under AddressSanitizer and UndefinedBehaviorSanitizer, together
# with a bounded fuzzing run.
test: test-main test-sanitize

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) -DKARTOTEKA_CORE_ONLY=ON \
	    -DKARTOTEKA_SANITIZE=ON -DKARTOTEKA_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_ARGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
