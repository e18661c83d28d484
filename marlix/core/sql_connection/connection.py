"""`SQLConnection`, the engine-independent base of every engine connection.

The class is assembled from topic mixins, one module each; the SQL assembly for the query-tree
nodes joins as further mixins listed ahead of the pass-through layer, so that their operations
answer for the interface's declarations. A topic keeps its file name in `query_compiler/` and
`dataframe/` too (selection, labels, map_reduce, conversion, reshaping, windows).
"""

import collections
import functools
import gc
import inspect
import threading
import weakref

from marlix.core.abstract_connection import AbstractConnection
from marlix.core.common import get_execution_configuration
from marlix.core.connection_dialect_mixin import ConnectionDialectPassthroughMixin
from marlix.core.dataframequerytreehelper import DFCaseFold
from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.sql_connection.conversion import ConversionMixin
from marlix.core.sql_connection.execution import ExecutionMixin
from marlix.core.sql_connection.join_union import JoinUnionSQLMixin
from marlix.core.sql_connection.groupby import GroupbySQLMixin
from marlix.core.sql_connection.labels import LabelsSQLMixin
from marlix.core.sql_connection.log import logger
from marlix.core.sql_connection.map_reduce import MapReduceSQLMixin
from marlix.core.sql_connection.membership import MembershipSQLMixin
from marlix.core.sql_connection.binary_operators import BinaryOperatorsSQLMixin
from marlix.core.sql_connection.projection import ProjectionSQLMixin
from marlix.core.sql_connection.reshaping import ReshapingSQLMixin
from marlix.core.sql_connection.result_cache import ResultCache
from marlix.core.sql_connection.selection import SelectionSQLMixin
from marlix.core.sql_connection.sorting import SortingSQLMixin
from marlix.core.sql_connection.strings import StringsSQLMixin
from marlix.core.sql_connection.tables import TablesMixin
from marlix.core.sql_connection.unbuilt import UnbuiltNodeSQLMixin
from marlix.core.sql_connection.user_functions import UserFunctionsMixin
from marlix.core.sql_connection.windows import WindowsSQLMixin

# What `marlix.configure` sets when it is called without arguments.
DEFAULT_QUERY_TIMEOUT = 600


# Whether the garbage collector is running: a frame it frees goes at whatever point of the
# program allocated memory, perhaps inside the client library's own call (whose locks are held
# then), where no statement may run.
_collecting = False


def _note_collection(phase, info):
    global _collecting
    _collecting = phase == "start"


gc.callbacks.append(_note_collection)


class ClientLock:
    """The lock of one client connection, shared by every engine connection over it, and the
    work left for a moment the connection is free. A re-entrant lock: a step that holds it runs
    other steps (a fetch runs its preparation step).

    Work handed to `run_when_free` (the DROP of a table whose frames are gone) runs at once
    where that is safe: no thread holds the lock, the thread handing it over is not inside a
    step itself (a frame may go in the middle of one, while a statement's result is read),
    not inside the garbage collector, and the client has no transaction of the user's open
    (`outside`, asked while the lock is held: a DROP there would be part of the user's
    transaction, or commit it where a DDL statement does; None, or an error, where the client
    is closed or broken, whose waiting work then goes). Otherwise it waits for the next
    statement over the client (`run_waiting`), as it would come between two statements: run as
    a step ends, it would come between a result and the next, whose kept answers (a count, a
    probe) a write of the session's may make stale. Nothing raises out of it: a finalizer
    hands work over."""

    def __init__(self):
        self._lock = threading.RLock()
        self._owner = None
        self._depth = 0
        self._waiting = collections.deque()

    def __enter__(self):
        self._lock.acquire()
        self._owner = threading.get_ident()
        self._depth += 1
        return self

    def __exit__(self, *exc_info):
        self._depth -= 1
        if self._depth == 0:
            self._owner = None
        self._lock.release()

    def run_waiting(self):
        """Runs the work left for a free connection; the caller holds the lock, between two
        statements. Work handed over while it runs (a retry of a DROP that failed) waits for
        the next time."""
        for _ in range(len(self._waiting)):
            # Work that runs a statement (a DROP) runs the rest of the queue before it.
            if not self._waiting:
                return
            work = self._waiting.popleft()
            try:
                work()
            except Exception:  # noqa: BLE001 - a DROP that fails leaves a table, not a wrong answer
                logger.warning("marlix: work left for a free connection failed", exc_info=True)

    def run_before_next_statement(self, work):
        self._waiting.append(work)

    def run_when_free(self, work, outside=None):
        self._waiting.append(work)
        if _collecting or self._owner == threading.get_ident() or not self._lock.acquire(blocking=False):
            return
        try:
            self._owner = threading.get_ident()
            self._depth += 1
            try:
                free = True if outside is None else outside()
            except Exception:  # noqa: BLE001 - a closed or broken client
                logger.debug("marlix: the client's transaction state could not be told", exc_info=True)
                free = None
            if free is None:
                # A client closed or broken runs nothing more: the work left for it (which holds
                # its engine connections, and so the client) goes, its session's tables with it.
                self._waiting.clear()
            elif free:
                self.run_waiting()
        finally:
            self.__exit__()


# One lock per client connection, shared by every engine connection over it, for as long as
# the client connection lives.
_CLIENT_LOCKS = weakref.WeakKeyDictionary()
_CLIENT_LOCKS_GUARD = threading.Lock()


def _lock_of(client):
    with _CLIENT_LOCKS_GUARD:
        try:
            return _CLIENT_LOCKS.setdefault(client, ClientLock())
        except TypeError:
            # A client object that cannot be referred to weakly has a lock of its engine
            # connection's own.
            return ClientLock()


def _holding_the_lock(method):
    @functools.wraps(method)
    def holding(self, *args, **kwargs):
        with self._lock:
            return method(self, *args, **kwargs)

    holding.holds_the_lock = True
    return holding


def _serialise(cls):
    """Every method of `cls` runs holding the connection's lock: its own, and those it takes
    from bases that are no connection (the mixins of the base connection, or of an engine's).
    A client connection runs one statement at a time and its result is read from it afterwards,
    and the connection's caches are read and then changed (a probe's answer kept until the read
    takes it): a connection shared by several threads runs each step whole, one thread at a
    time. Even the methods that write SQL text take it, for some of them run statements (a user
    function's result is uploaded while its SQL is written); it costs a few hundred
    microseconds a program. A method a connection base defines is that base's, serialised
    with it: copied onto `cls` it would hide a later base's own method of that name from a
    class of two connection bases."""
    mro = inspect.getmro(cls)
    for name in dir(cls):
        if name.startswith("__"):
            continue
        owner = next(base for base in mro if name in vars(base))
        if owner is not cls and isinstance(owner, type) and issubclass(owner, SQLConnection):
            continue
        method = vars(owner)[name]
        if not inspect.isfunction(method) or getattr(method, "holds_the_lock", False):
            continue
        if getattr(method, "__isabstractmethod__", False):
            continue  # the subclass that supplies it is serialised in its turn
        if not method.__module__.startswith("marlix."):
            continue
        setattr(cls, name, _holding_the_lock(method))


class SQLConnection(
    ExecutionMixin,
    TablesMixin,
    ConversionMixin,
    UserFunctionsMixin,
    ProjectionSQLMixin,
    SelectionSQLMixin,
    SortingSQLMixin,
    LabelsSQLMixin,
    JoinUnionSQLMixin,
    ReshapingSQLMixin,
    WindowsSQLMixin,
    MapReduceSQLMixin,
    StringsSQLMixin,
    MembershipSQLMixin,
    BinaryOperatorsSQLMixin,
    GroupbySQLMixin,
    ConnectionDialectPassthroughMixin,
    UnbuiltNodeSQLMixin,
    AbstractConnection,
):
    # Whether the dialect compares the tagged values of a column of values of several kinds by
    # value (generate_equal_values_of_several_kinds), as pandas' equals does.
    compares_values_of_several_kinds = False

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        _serialise(cls)

    def __init__(self, connection, dialect):
        self._lock = _lock_of(connection)
        if dialect is None:
            raise make_exception(RuntimeError, MarlixError.MARLIX_DIALECT_NOT_SET, "Dialect not set for connection")
        self._dialect = dialect
        self._connection = connection
        self.materialized_tables = {}
        self.materialized_udfs = {}
        self.table_materialization_time = {}
        self._result_cache = ResultCache()
        # The dtypes of the frames this connection uploaded that their tables' column types do
        # not give back, by table name (`note_uploaded_dtypes`).
        self._uploaded_dtypes = {}
        self._udf_tables = set()  # result tables of user functions, one per function result
        # Temporary tables that hold long statements: how to make each, by name; those made in
        # this session; and, while the preparation step runs, those it has made for the
        # statement at hand.
        self._held_tables = {}
        self._made_held_tables = set()
        self._preparing = None
        # The system's own tables that plans read (copies, uploads, loads), how many plan nodes
        # read each, and those a node that read them let go of, to drop (`release_with`).
        self._temporary_tables = set()
        self._table_readers = {}
        self._released_tables = []
        self._failed_drops = []
        # Copies of the user's tables that follow them (see `copies_follow_their_tables`): the
        # table and its last-change time when each was made, by the copy's name; those that
        # exist now; and those whose read is still running its own statements.
        self._followed_copies = {}
        self._made_copies = set()
        self._copies_being_read = set()
        # Those whose read's probe of the table serves the next statement over them, and the
        # columns of each copy, by its version (`table_version`), or by its name for a copy that
        # keeps the rows its read found.
        self._copies_checked = set()
        self._copy_metadata = {}
        # Whether a copy a read made has a row, and which of its columns hold a NULL (by stored
        # name), as the read found them (the count of the statement that made it, its first row,
        # its probe of missing values): facts of the table as read, which the frames over it keep
        # as a read in place keeps them, though a copy that follows its table is made afresh.
        self._copy_first_row = {}
        self._copy_read_nulls = {}
        # By user's table, the stored names of the columns the last read of it through a copy
        # tested for a NULL: a later read asks those tests again beside its columns, in one
        # statement (`null_tests_of_an_earlier_read`).
        self._read_null_tests = {}
        # While the preparation step runs, the last-change time of each followed table it asked.
        self._asked_update_times = None
        # The copies whose table's last change the statement being sent reads beside its answer
        # (`confirming_copies`): its preparation asks it of them no more.
        self._confirmed_by_statement = frozenset()
        # Which integer and boolean columns hold a NULL, and the answers of other probes, by the
        # version of the table read.
        self._null_presence = {}
        # The database names and the statement of a read of a table in place, by what they are
        # made from (see `LeafNode`).
        self._read_statements = {}
        # The columns of each table a read gives in another form than the table stores them,
        # by name: the engine's own marker of that form.
        self._read_forms = {}
        # The columns and their types of each user's table read in place, as its last read
        # found them, by name; and whether a failed statement is being explained by them.
        self._read_columns = {}
        # The same of each copy that follows a user's table, as the read that made it found them.
        self._columns_of_copies = {}
        # What changed of each such copy made afresh with other columns (see `_note_copy_columns`).
        self._copies_of_other_columns = {}
        self._explaining_failure = False
        config = get_execution_configuration()
        self._query_timeout = DEFAULT_QUERY_TIMEOUT if config is None else config.query_timeout
        self.initialize(self._connection, self._dialect)

    def initialize(self, connection, dialect):
        raise make_exception(
            RuntimeError,
            MarlixError.CONNECTION_INITIALIZER_NOT_OVERRIDDEN,
            "connection initializer must be overridden",
        )

    def get_user_connection(self):
        return self._connection

    def case_insensitive_identifiers(self):
        return False

    def case_fold_identifiers(self):
        return DFCaseFold.NO_FOLD

    def generate_sanitized_values(self, value_list):
        return None


_serialise(SQLConnection)
