# The two commands of the README. Both set up a fresh Debian 12 machine first.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
ifeq ($(CI),true)
CMAKE_ARGS += -DKARTOTEKA_WERROR=ON
endif

.PHONY: all deps deps-run build run test test-main test-sanitize clean

all: build

# Everything the tests need; deps-run only what it takes to build and run
# the program.
deps:
	@bash scripts/install-deps.sh test

deps-run:
	@bash scripts/install-deps.sh run

build: deps
	cmake -S . -B $(BUILD) -DBUILD_TESTING=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Only the program. A new build folder is configured without the tests, whose
# tools `make run` does not install; a folder `make test` set up keeps them.
run: deps-run
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBUILD_TESTING=OFF) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS) --target kartoteka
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
