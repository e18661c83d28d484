# make demo   runs a pandas program on DuckDB
# make test   lints the code, starts a local PostgreSQL server, runs every test, stops the server
# make modin-tests   runs Modin's own pandas-API tests with marlix as the engine
# make bench   the read-path benchmark at its real sizes (bench/README.md keeps its last table)
# make bench-tpch   the 22 TPC-H questions as pandas programs at scale 1 (generates the data first)
# Each does all of its own set-up first.

SHELL := /bin/bash
PYTHON ?= python3.11
VENV := .venv
# The BigQuery emulator's own environment (see the .installed rule below).
BQEMU_VENV := .venv-bqemu
PY := $(VENV)/bin/python
PIP := $(PY) -m pip
# Modin's tests use every core and the benchmark several gigabytes: runs from worktrees of one
# clone take turns, by a lock in the clone's shared git folder.
HEAVY_LOCK := $(abspath $(shell git rev-parse --git-common-dir 2>/dev/null || echo build))/marlix-heavy.lock
BUILD_TOOLS := scikit-build-core==1.2.0 nanobind==3.1.0 cmake==4.5.1 ninja==1.13.2
EXTENSION_SOURCES := $(shell find cpp -type f) CMakeLists.txt pyproject.toml $(VENV)/.python-modules
# The editable install maps each module file by name: a module added, moved or removed needs
# a reinstall, a module edited in place does not.
PYTHON_MODULES := $(shell find marlix -name '*.py' | LC_ALL=C sort)
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: setup system-packages demo test test-engines modin-tests bench bench-tpch

setup: system-packages $(VENV)/.extension-built

system-packages:
	@scripts/install-system-packages.sh

$(VENV)/bin/python:
	$(PYTHON) -m venv $(VENV)

# Dependencies and build tools; redone when the package metadata changes.
# pip lists what it fetches and installs: on a fresh machine this takes minutes.
$(VENV)/.dependencies: pyproject.toml constraints.txt | $(VENV)/bin/python
	@echo "== Installing the build tools and the pinned dependencies into $(VENV) (minutes on a fresh machine)"
	$(PIP) install --disable-pip-version-check -c constraints.txt $(BUILD_TOOLS)
	$(PIP) install --disable-pip-version-check -c constraints.txt --no-build-isolation -e ".[test]"
	touch $@

$(VENV)/.python-modules: FORCE | $(VENV)/bin/python
	@echo "$(PYTHON_MODULES)" | cmp -s - $@ || echo "$(PYTHON_MODULES)" > $@

.PHONY: FORCE
FORCE:

# The package in editable mode with its C++ extension, and the test-only module the tests
# use beside it; rebuilt when a C++ source changes. A plain install builds the package's
# module alone.
$(VENV)/.extension-built: $(EXTENSION_SOURCES) $(VENV)/.dependencies
	@echo "== Building the C++ extension and installing the package (a few minutes)"
	$(PIP) install --disable-pip-version-check --no-build-isolation --no-deps \
		-C cmake.define.MARLIX_TEST_MODULE=ON -e .
	touch $@

demo: setup
	@echo "== Running examples/demo.py on DuckDB"
	$(PY) examples/demo.py

# The tests run in parallel under pytest-xdist, a worker a core up to eight (they share one
# PostgreSQL server), and then those marked serial one at a time (see tests/conftest.py); both
# passes run, and either failing fails the target. Each worker has a BigQuery emulator of its own.
TEST_WORKERS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); echo $$(( n < 8 ? n : 8 )))

$(VENV)/.test-tools: constraints.txt $(VENV)/.dependencies
	$(PIP) install --quiet --disable-pip-version-check -c constraints.txt pytest-xdist
	touch $@

# After the main run (DuckDB and PostgreSQL), the end-to-end suite runs once more on the
# stand-in of each engine named here, its known gaps listed in tests/engines/gaps/<engine>.txt:
# in parallel, then its tests marked serial one at a time (an engine may have none of those).
# The engine's own folder of tests ran in the main run already. `make test-engines` runs
# that step alone (E2E_ENGINES=bigquery for one engine).
E2E_ENGINES := redshift snowflake bigquery mssql
E2E_TESTS := tests/engines tests/sql tests/core tests/generated
E2E_STEP := engines=0; for engine in $(E2E_ENGINES); do \
		MARLIX_TEST_ENGINES=$$engine $(PY) -m pytest -q -n $(TEST_WORKERS) --dist loadgroup \
			-m "not serial" -k $$engine --ignore=tests/engines/$$engine $(E2E_TESTS) || engines=1; \
		MARLIX_TEST_ENGINES=$$engine $(PY) -m pytest -q -m serial \
			-k $$engine --ignore=tests/engines/$$engine $(E2E_TESTS); \
		status=$$?; [ $$status -eq 0 ] || [ $$status -eq 5 ] || engines=1; \
	done

test: setup $(VENV)/.test-tools $(BQEMU_VENV)/.installed
	$(VENV)/bin/ruff check --quiet marlix tests
	BQEMU_COUNT=$(TEST_WORKERS) scripts/with-bqemulator.sh scripts/with-postgres.sh bash -c \
		'export MARLIX_TEST_RECAP=$$(mktemp); \
		$(PY) -m pytest -q -n $(TEST_WORKERS) --dist loadgroup -m "not serial"; \
		parallel=$$?; $(PY) -m pytest -q -m serial; serial=$$?; \
		$(E2E_STEP); echo "== What each run gave"; cat $$MARLIX_TEST_RECAP; rm -f $$MARLIX_TEST_RECAP; \
		exit $$(( parallel || serial || engines ))'

test-engines: setup $(VENV)/.test-tools $(BQEMU_VENV)/.installed
	BQEMU_COUNT=$(TEST_WORKERS) scripts/with-bqemulator.sh scripts/with-postgres.sh bash -c \
		'export MARLIX_TEST_RECAP=$$(mktemp); $(E2E_STEP); \
		echo "== What each run gave"; cat $$MARLIX_TEST_RECAP; rm -f $$MARLIX_TEST_RECAP; exit $$engines'

# The BigQuery emulator the tests run BigQuery's engine on, in an environment of its own: its
# pytest plugin and its pins stay out of $(VENV). It is started offline (scripts/with-bqemulator.sh).
BQEMU_PACKAGES := bqemulator opentelemetry-instrumentation-fastapi opentelemetry-instrumentation-grpc numpy

$(BQEMU_VENV)/.installed: scripts/bqemulator/constraints.txt
	$(PYTHON) -m venv $(BQEMU_VENV)
	$(BQEMU_VENV)/bin/python -m pip install --quiet --disable-pip-version-check \
		-c scripts/bqemulator/constraints.txt $(BQEMU_PACKAGES)
	touch $@

# Modin's own tests need matplotlib and SQLAlchemy to import, run in parallel under pytest-xdist
# and stop a test that hangs with pytest-timeout; all are pinned in constraints.txt.
MODIN_TEST_TOOLS := matplotlib sqlalchemy pytest-xdist pytest-timeout
MODIN_TEST_FILES := dataframe/test_indexing.py dataframe/test_binary.py dataframe/test_map_metadata.py \
	dataframe/test_reduce.py dataframe/test_default.py dataframe/test_join_sort.py dataframe/test_window.py \
	dataframe/test_udf.py dataframe/test_iter.py dataframe/test_pickle.py test_series.py test_general.py \
	test_concat.py test_groupby.py test_rolling.py test_expanding.py test_reshape.py test_api.py
# Of the IO tests: CSV and Parquet, the formats marlix reads and writes in the database, and
# those that touch no file.
MODIN_TEST_FILES += $(addprefix test_io.py::,TestCsv TestTable TestParquet test_read_csv_relative_to_user_home \
	test_read_parquet_relative_to_user_home test_json_normalize test_from_arrow test_from_spmatrix test_to_dense \
	test_to_dict_dataframe test_to_dict_series test_to_latex test_to_period)

$(VENV)/.modin-test-tools: constraints.txt $(VENV)/.dependencies
	$(PIP) install --quiet --disable-pip-version-check -c constraints.txt $(MODIN_TEST_TOOLS)
	touch $@

# Run from a folder of their own: Modin writes its logs under the working folder, and its IO
# tests read their data files by a path from the root of Modin's source tree.
modin-tests: setup $(VENV)/.modin-test-tools
	mkdir -p build/modin-tests/modin/pandas/test
	cd build/modin-tests && tests=$$($(CURDIR)/$(PY) -c 'import modin, os; print(os.path.dirname(modin.__file__))')/pandas/test && \
	ln -sfn $$tests/data modin/pandas/test/data && \
	PYTHONPATH=$(CURDIR) flock $(HEAVY_LOCK) $(CURDIR)/$(PY) -m pytest -p tests.modin_api.plugin --noconftest -p no:cacheprovider \
		-n auto -q -rfE --tb=line --disable-warnings --timeout=300 $(addprefix $$tests/,$(MODIN_TEST_FILES)) \
		$(if $(MODIN_TESTS_RECORD),--marlix-record $(abspath $(MODIN_TESTS_RECORD)))

bench: setup
	flock $(HEAVY_LOCK) scripts/with-postgres.sh $(PY) bench/run.py --readme bench/README.md

# The TPC-H benchmark's generator and Polars live in an environment of their own, so that the
# package's pinned stack stays as it is.
BENCH_TOOLS := build/bench-tools

$(BENCH_TOOLS)/.installed: bench/requirements-tpch.txt
	$(PYTHON) -m venv $(BENCH_TOOLS)
	$(BENCH_TOOLS)/bin/python -m pip install --quiet --disable-pip-version-check -r bench/requirements-tpch.txt
	touch $@

bench-tpch: setup $(BENCH_TOOLS)/.installed
	flock $(HEAVY_LOCK) scripts/with-postgres.sh $(PY) bench/tpch.py --tpchgen $(BENCH_TOOLS)/bin/tpchgen-cli \
		--polars-python $(BENCH_TOOLS)/bin/python --readme bench/README.md
