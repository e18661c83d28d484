"""Making a base connection."""

import pytest

from marlix.core.dataframequerytreehelper import DFCaseFold
from marlix.core.sql_connection import SQLConnection
from tests.core.sql_connection.support import DuckDBDialect, DuckDBEngine, Unbuilt


def test_a_missing_dialect_is_refused_before_anything_runs():
    class Engine(DuckDBEngine):
        def initialize(self, connection, dialect):
            raise AssertionError("initialize must not be reached")

    with pytest.raises(RuntimeError) as raised:
        SQLConnection.__init__(Engine.__new__(Engine), object(), None)
    assert str(raised.value) == "Dialect not set for connection [MARLIX-500015]"


def test_construction(configuration):
    configuration(query_timeout=30)
    client = object()
    first, second = DuckDBEngine(client), DuckDBEngine(None)
    configuration(query_timeout=45)
    assert first._query_timeout == 30 and DuckDBEngine(None)._query_timeout == 45
    assert first.get_user_connection() is client and second.get_user_connection() is None
    maps = [first.materialized_tables, first.materialized_udfs, first.table_materialization_time]
    maps += [second.materialized_tables, second.materialized_udfs, second.table_materialization_time]
    assert all(m == {} for m in maps) and len({id(m) for m in maps}) == 6
    assert first.case_insensitive_identifiers() is False
    assert first.case_fold_identifiers() is DFCaseFold.NO_FOLD
    assert first.generate_sanitized_values(["a", 1]) is None


def test_an_engine_must_supply_its_own_initialize():
    class Engine(Unbuilt, SQLConnection):
        pass

    with pytest.raises(RuntimeError, match=r"^connection initializer must be overridden \[MARLIX-200074\]$"):
        Engine(None, DuckDBDialect())


def test_the_base_connection_is_abstract():
    with pytest.raises(TypeError, match="abstract"):
        SQLConnection(None, DuckDBDialect())


def test_a_class_of_two_connection_bases_takes_the_later_bases_own_methods():
    # The lock is taken by each method where it is defined: an earlier base that only
    # inherits a method must not hide a later base's own one.
    class First(SQLConnection):
        pass

    class Second(SQLConnection):
        def get_temp_table_metadata(self, table_name):
            return "the second base's"

    class Both(First, Second):
        pass

    assert Both.get_temp_table_metadata(None, "t") == "the second base's"
    assert First.get_temp_table_metadata is SQLConnection.get_temp_table_metadata
    assert SQLConnection.get_temp_table_metadata.holds_the_lock


def test_work_for_a_free_connection_runs_only_where_no_step_holds_it():
    """The DROP of a table whose frames went runs at once where the connection is free, and
    otherwise before the next statement: where a step of this thread holds it (the frame went
    while a result was read), a step of another thread does, or it was handed over inside the
    garbage collector (at whatever point allocated memory). The work is itself a step."""
    import gc
    import threading
    import weakref

    from marlix.core.sql_connection.connection import ClientLock

    lock, done = ClientLock(), []

    def work(name):
        def step():
            with lock:
                done.append(name)

        return step

    def next_statement():
        with lock:
            lock.run_waiting()

    lock.run_when_free(work("free"))
    assert done == ["free"]
    with lock, lock:
        lock.run_when_free(work("inside a step"))
    assert done == ["free"]
    next_statement()
    assert done == ["free", "inside a step"]

    holding, letting_go = threading.Event(), threading.Event()

    def other_step():
        with lock:
            holding.set()
            letting_go.wait(10)

    other = threading.Thread(target=other_step)
    other.start()
    assert holding.wait(10)
    lock.run_when_free(work("while another thread held it"))
    letting_go.set()
    other.join(10)
    assert not other.is_alive() and done[-1] == "inside a step"
    # Free again: the next work handed over runs what waited, in order.
    lock.run_when_free(work("free again"))
    assert done[-2:] == ["while another thread held it", "free again"]

    class Frame:
        pass

    frame = Frame()
    frame.cycle = frame  # freed by the collector alone
    weakref.finalize(frame, lock.run_when_free, work("in the collector"))
    del frame
    gc.collect()
    assert done[-1] == "free again"
    next_statement()
    assert done[-1] == "in the collector"

    # Inside the user's transaction the work waits too; a failure of its own is logged, and
    # work it hands over while it runs (a retry) waits for the next statement.
    lock.run_when_free(work("in the user's transaction"), lambda: False)
    assert done[-1] == "in the collector"

    def failing():
        lock.run_before_next_statement(work("retried"))
        raise ConnectionError("the DROP failed")

    lock.run_when_free(failing, lambda: True)
    assert done[-1] == "in the user's transaction"
    next_statement()
    assert done[-1] == "retried"

    # A DROP is itself a statement, which runs the work waiting before it: the rest of the
    # queue runs there, once, and the run that handed the DROP over finds nothing left.
    def drop(name):
        def step():
            next_statement()
            done.append(name)

        return step

    lock.run_when_free(drop("first drop"), lambda: False)
    lock.run_when_free(drop("second drop"), lambda: False)
    next_statement()
    assert done[-2:] == ["second drop", "first drop"] and not lock._waiting

    # A client closed or broken (it cannot tell, or its probe fails) runs nothing more: what
    # waits for it goes, and holds nothing.
    def closed():
        raise ConnectionError("the client is closed")

    lock.run_when_free(work("on a closed client"), lambda: False)
    lock.run_when_free(work("on a closed client"), closed)
    lock.run_when_free(work("on a broken client"), lambda: None)
    next_statement()
    assert "on a closed client" not in done and "on a broken client" not in done and not lock._waiting
    # Nothing is left holding the lock: another thread takes it at once.
    taken = []
    taker = threading.Thread(target=lambda: taken.append(lock._lock.acquire(timeout=5)) or lock._lock.release())
    taker.start()
    taker.join(10)
    assert taken == [True]
