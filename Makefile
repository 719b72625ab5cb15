# The two commands of the README: `make run` and `make test`. Both set up a fresh machine first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# CI builds with WERROR=ON: a compiler warning in our code fails the build there.
WERROR ?= OFF

SANITIZE_DIR ?= build-sanitize

.PHONY: all bootstrap configure build run test bench docs-images sanitize clean

all: build

bootstrap:
	./scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) -DCORVANE_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/Corvane.app/Contents/MacOS/Corvane

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	./scripts/run-benchmarks $(BUILD_DIR)

# The README's documentation images, drawn again by the program into docs/.
docs-images: build
	./scripts/render-docs $(BUILD_DIR)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (not part of `make test`).
sanitize: bootstrap
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	./scripts/run-sanitized-tests $(SANITIZE_DIR) -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
