"""The 22 TPC-H questions as ordinary pandas programs (merge, filter, assign, groupby-agg, sort,
head), run through marlix against the same questions as SQL on the same database and against
pandas on the tables already in memory.

    make bench-tpch                                   (scale 1, DuckDB and PostgreSQL)
    python bench/tpch.py --data build/tpch --scale 0.1 --engines duckdb --questions 1,3,18

The data comes from `tpchgen-cli` (pinned in bench/requirements-tpch.txt, installed by
`make bench-tpch` in a virtual environment of the benchmark's own), written as Parquet under
--data and loaded into a DuckDB file there and, when MARLIX_TEST_POSTGRES names a server, into a
schema of that server. Money columns are loaded as DOUBLE PRECISION, dates as DATE.

For each question it prints the median time through marlix (from `pd.read_sql` of each table to
the answer fetched into pandas), of the question's SQL fetched the database's own way, and of
pandas; whether marlix's answer equals pandas' (values, labels and dtypes, floats to 1e-9
relative); and the peak memory of marlix and of the SQL, each in a fresh process. Polars runs the
same SQL over the Parquet files (its own SQL front end) in the benchmark's environment, when it
is installed there.
"""

import argparse
import datetime
import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path
from types import SimpleNamespace

import pandas

HERE = Path(__file__).resolve().parent
_spec = importlib.util.spec_from_file_location("bench_run", HERE / "run.py")
bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(bench)

TABLES = ("region", "nation", "supplier", "customer", "part", "partsupp", "orders", "lineitem")


class Dates:
    """What a program writes for a day and for the year of a date, in the form the engine's DATE
    column takes in pandas: `datetime64[ns]` compares with Timestamps, a column of `datetime.date`
    objects with dates."""

    def __init__(self, dtype):
        self.as_datetime64 = pandas.api.types.is_datetime64_any_dtype(dtype)

    def day(self, text):
        return pandas.Timestamp(text) if self.as_datetime64 else datetime.date.fromisoformat(text)

    def year(self, column, pd):
        return column.dt.year if self.as_datetime64 else pd.to_datetime(column).dt.year


def revenue(frame):
    return frame.l_extendedprice * (1 - frame.l_discount)


def q1(t, pd, d):
    li = t.lineitem[t.lineitem.l_shipdate <= d.day("1998-09-02")]
    li = li.assign(disc_price=revenue(li))
    li = li.assign(charge=li.disc_price * (1 + li.l_tax))
    result = li.groupby(["l_returnflag", "l_linestatus"], as_index=False).agg(
        sum_qty=("l_quantity", "sum"),
        sum_base_price=("l_extendedprice", "sum"),
        sum_disc_price=("disc_price", "sum"),
        sum_charge=("charge", "sum"),
        avg_qty=("l_quantity", "mean"),
        avg_price=("l_extendedprice", "mean"),
        avg_disc=("l_discount", "mean"),
        count_order=("l_orderkey", "count"),
    )
    return result.sort_values(["l_returnflag", "l_linestatus"])


def q2(t, pd, d):
    region = t.region[t.region.r_name == "EUROPE"]
    nation = t.nation.merge(region, left_on="n_regionkey", right_on="r_regionkey")
    supplier = t.supplier.merge(nation, left_on="s_nationkey", right_on="n_nationkey")
    partsupp = t.partsupp.merge(supplier, left_on="ps_suppkey", right_on="s_suppkey")
    part = t.part[(t.part.p_size == 15) & t.part.p_type.str.endswith("BRASS")]
    offers = part.merge(partsupp, left_on="p_partkey", right_on="ps_partkey")
    cheapest = offers.groupby("p_partkey", as_index=False).agg(min_cost=("ps_supplycost", "min"))
    offers = offers.merge(cheapest, on="p_partkey")
    offers = offers[offers.ps_supplycost == offers.min_cost]
    offers = offers.sort_values(["s_acctbal", "n_name", "s_name", "p_partkey"], ascending=[False, True, True, True])
    columns = ["s_acctbal", "s_name", "n_name", "p_partkey", "p_mfgr", "s_address", "s_phone", "s_comment"]
    return offers[columns].head(100)


def q3(t, pd, d):
    customer = t.customer[t.customer.c_mktsegment == "BUILDING"]
    orders = t.orders[t.orders.o_orderdate < d.day("1995-03-15")]
    lineitem = t.lineitem[t.lineitem.l_shipdate > d.day("1995-03-15")]
    joined = customer.merge(orders, left_on="c_custkey", right_on="o_custkey")
    joined = joined.merge(lineitem, left_on="o_orderkey", right_on="l_orderkey")
    joined = joined.assign(revenue=revenue(joined))
    result = joined.groupby(["l_orderkey", "o_orderdate", "o_shippriority"], as_index=False)["revenue"].sum()
    result = result.sort_values(["revenue", "o_orderdate"], ascending=[False, True]).head(10)
    return result[["l_orderkey", "revenue", "o_orderdate", "o_shippriority"]]


def q4(t, pd, d):
    orders = t.orders[(t.orders.o_orderdate >= d.day("1993-07-01")) & (t.orders.o_orderdate < d.day("1993-10-01"))]
    late = t.lineitem[t.lineitem.l_commitdate < t.lineitem.l_receiptdate]
    orders = orders[orders.o_orderkey.isin(late.l_orderkey)]
    result = orders.groupby("o_orderpriority", as_index=False).agg(order_count=("o_orderkey", "count"))
    return result.sort_values("o_orderpriority")


def q5(t, pd, d):
    region = t.region[t.region.r_name == "ASIA"]
    nation = t.nation.merge(region, left_on="n_regionkey", right_on="r_regionkey")
    supplier = t.supplier.merge(nation, left_on="s_nationkey", right_on="n_nationkey")
    orders = t.orders[(t.orders.o_orderdate >= d.day("1994-01-01")) & (t.orders.o_orderdate < d.day("1995-01-01"))]
    joined = t.customer.merge(orders, left_on="c_custkey", right_on="o_custkey")
    joined = joined.merge(t.lineitem, left_on="o_orderkey", right_on="l_orderkey")
    joined = joined.merge(supplier, left_on=["l_suppkey", "c_nationkey"], right_on=["s_suppkey", "s_nationkey"])
    joined = joined.assign(revenue=revenue(joined))
    result = joined.groupby("n_name", as_index=False)["revenue"].sum()
    return result.sort_values("revenue", ascending=False)


def q6(t, pd, d):
    li = t.lineitem
    li = li[
        (li.l_shipdate >= d.day("1994-01-01"))
        & (li.l_shipdate < d.day("1995-01-01"))
        & li.l_discount.between(0.05, 0.07)
        & (li.l_quantity < 24)
    ]
    return (li.l_extendedprice * li.l_discount).sum()


def q7(t, pd, d):
    supplier_nation = t.nation[["n_nationkey", "n_name"]].rename(columns={"n_nationkey": "s_nationkey", "n_name": "supp_nation"})
    customer_nation = t.nation[["n_nationkey", "n_name"]].rename(columns={"n_nationkey": "c_nationkey", "n_name": "cust_nation"})
    lineitem = t.lineitem[(t.lineitem.l_shipdate >= d.day("1995-01-01")) & (t.lineitem.l_shipdate <= d.day("1996-12-31"))]
    joined = t.supplier.merge(lineitem, left_on="s_suppkey", right_on="l_suppkey")
    joined = joined.merge(t.orders, left_on="l_orderkey", right_on="o_orderkey")
    joined = joined.merge(t.customer, left_on="o_custkey", right_on="c_custkey")
    joined = joined.merge(supplier_nation, on="s_nationkey").merge(customer_nation, on="c_nationkey")
    joined = joined[
        ((joined.supp_nation == "FRANCE") & (joined.cust_nation == "GERMANY"))
        | ((joined.supp_nation == "GERMANY") & (joined.cust_nation == "FRANCE"))
    ]
    joined = joined.assign(l_year=d.year(joined.l_shipdate, pd), revenue=revenue(joined))
    return joined.groupby(["supp_nation", "cust_nation", "l_year"], as_index=False)["revenue"].sum()


def q8(t, pd, d):
    region = t.region[t.region.r_name == "AMERICA"]
    customer_nation = t.nation.merge(region, left_on="n_regionkey", right_on="r_regionkey")[["n_nationkey"]]
    customer_nation = customer_nation.rename(columns={"n_nationkey": "c_nationkey"})
    supplier_nation = t.nation[["n_nationkey", "n_name"]].rename(columns={"n_nationkey": "s_nationkey", "n_name": "nation"})
    part = t.part[t.part.p_type == "ECONOMY ANODIZED STEEL"]
    orders = t.orders[(t.orders.o_orderdate >= d.day("1995-01-01")) & (t.orders.o_orderdate <= d.day("1996-12-31"))]
    joined = part.merge(t.lineitem, left_on="p_partkey", right_on="l_partkey")
    joined = joined.merge(t.supplier, left_on="l_suppkey", right_on="s_suppkey")
    joined = joined.merge(orders, left_on="l_orderkey", right_on="o_orderkey")
    joined = joined.merge(t.customer, left_on="o_custkey", right_on="c_custkey")
    joined = joined.merge(customer_nation, on="c_nationkey").merge(supplier_nation, on="s_nationkey")
    volume = revenue(joined)
    joined = joined.assign(o_year=d.year(joined.o_orderdate, pd), volume=volume, brazil=volume.where(joined.nation == "BRAZIL", 0.0))
    result = joined.groupby("o_year", as_index=False)[["brazil", "volume"]].sum()
    return result.assign(mkt_share=result.brazil / result.volume)[["o_year", "mkt_share"]]


def q9(t, pd, d):
    part = t.part[t.part.p_name.str.contains("green")]
    joined = part.merge(t.lineitem, left_on="p_partkey", right_on="l_partkey")
    joined = joined.merge(t.partsupp, left_on=["l_suppkey", "l_partkey"], right_on=["ps_suppkey", "ps_partkey"])
    joined = joined.merge(t.supplier, left_on="l_suppkey", right_on="s_suppkey")
    joined = joined.merge(t.orders, left_on="l_orderkey", right_on="o_orderkey")
    joined = joined.merge(t.nation, left_on="s_nationkey", right_on="n_nationkey")
    joined = joined.assign(
        nation=joined.n_name,
        o_year=d.year(joined.o_orderdate, pd),
        sum_profit=revenue(joined) - joined.ps_supplycost * joined.l_quantity,
    )
    result = joined.groupby(["nation", "o_year"], as_index=False)["sum_profit"].sum()
    return result.sort_values(["nation", "o_year"], ascending=[True, False])


def q10(t, pd, d):
    orders = t.orders[(t.orders.o_orderdate >= d.day("1993-10-01")) & (t.orders.o_orderdate < d.day("1994-01-01"))]
    lineitem = t.lineitem[t.lineitem.l_returnflag == "R"]
    joined = t.customer.merge(orders, left_on="c_custkey", right_on="o_custkey")
    joined = joined.merge(lineitem, left_on="o_orderkey", right_on="l_orderkey")
    joined = joined.merge(t.nation, left_on="c_nationkey", right_on="n_nationkey")
    joined = joined.assign(revenue=revenue(joined))
    keys = ["c_custkey", "c_name", "c_acctbal", "c_phone", "n_name", "c_address", "c_comment"]
    result = joined.groupby(keys, as_index=False)["revenue"].sum()
    result = result.sort_values("revenue", ascending=False).head(20)
    return result[["c_custkey", "c_name", "revenue", "c_acctbal", "n_name", "c_address", "c_phone", "c_comment"]]


def q11(t, pd, d, fraction=0.0001):
    nation = t.nation[t.nation.n_name == "GERMANY"]
    joined = t.partsupp.merge(t.supplier, left_on="ps_suppkey", right_on="s_suppkey")
    joined = joined.merge(nation, left_on="s_nationkey", right_on="n_nationkey")
    joined = joined.assign(value=joined.ps_supplycost * joined.ps_availqty)
    threshold = joined.value.sum() * fraction
    result = joined.groupby("ps_partkey", as_index=False)["value"].sum()
    return result[result.value > threshold].sort_values("value", ascending=False)


def q12(t, pd, d):
    li = t.lineitem
    li = li[
        li.l_shipmode.isin(["MAIL", "SHIP"])
        & (li.l_commitdate < li.l_receiptdate)
        & (li.l_shipdate < li.l_commitdate)
        & (li.l_receiptdate >= d.day("1994-01-01"))
        & (li.l_receiptdate < d.day("1995-01-01"))
    ]
    joined = t.orders.merge(li, left_on="o_orderkey", right_on="l_orderkey")
    high = joined.o_orderpriority.isin(["1-URGENT", "2-HIGH"])
    joined = joined.assign(high_line_count=high.astype("int64"), low_line_count=(~high).astype("int64"))
    return joined.groupby("l_shipmode", as_index=False)[["high_line_count", "low_line_count"]].sum()


def q13(t, pd, d):
    orders = t.orders[~t.orders.o_comment.str.contains("special.*requests")]
    joined = t.customer.merge(orders, left_on="c_custkey", right_on="o_custkey", how="left")
    counts = joined.groupby("c_custkey", as_index=False).agg(c_count=("o_orderkey", "count"))
    result = counts.groupby("c_count", as_index=False).agg(custdist=("c_custkey", "count"))
    return result.sort_values(["custdist", "c_count"], ascending=[False, False])


def q14(t, pd, d):
    lineitem = t.lineitem[(t.lineitem.l_shipdate >= d.day("1995-09-01")) & (t.lineitem.l_shipdate < d.day("1995-10-01"))]
    joined = lineitem.merge(t.part, left_on="l_partkey", right_on="p_partkey")
    value = revenue(joined)
    return 100.0 * value.where(joined.p_type.str.startswith("PROMO"), 0.0).sum() / value.sum()


def q15(t, pd, d):
    lineitem = t.lineitem[(t.lineitem.l_shipdate >= d.day("1996-01-01")) & (t.lineitem.l_shipdate < d.day("1996-04-01"))]
    lineitem = lineitem.assign(total_revenue=revenue(lineitem))
    totals = lineitem.groupby("l_suppkey", as_index=False)["total_revenue"].sum()
    best = totals[totals.total_revenue == totals.total_revenue.max()]
    joined = t.supplier.merge(best, left_on="s_suppkey", right_on="l_suppkey")
    return joined[["s_suppkey", "s_name", "s_address", "s_phone", "total_revenue"]].sort_values("s_suppkey")


def q16(t, pd, d):
    part = t.part[
        (t.part.p_brand != "Brand#45")
        & ~t.part.p_type.str.startswith("MEDIUM POLISHED")
        & t.part.p_size.isin([49, 14, 23, 45, 19, 3, 36, 9])
    ]
    complained = t.supplier[t.supplier.s_comment.str.contains("Customer.*Complaints")]
    partsupp = t.partsupp[~t.partsupp.ps_suppkey.isin(complained.s_suppkey)]
    joined = part.merge(partsupp, left_on="p_partkey", right_on="ps_partkey")
    result = joined.groupby(["p_brand", "p_type", "p_size"], as_index=False).agg(supplier_cnt=("ps_suppkey", "nunique"))
    return result.sort_values(["supplier_cnt", "p_brand", "p_type", "p_size"], ascending=[False, True, True, True])


def q17(t, pd, d):
    part = t.part[(t.part.p_brand == "Brand#23") & (t.part.p_container == "MED BOX")]
    joined = part.merge(t.lineitem, left_on="p_partkey", right_on="l_partkey")
    average = joined.groupby("p_partkey", as_index=False).agg(avg_quantity=("l_quantity", "mean"))
    joined = joined.merge(average, on="p_partkey")
    return joined[joined.l_quantity < 0.2 * joined.avg_quantity].l_extendedprice.sum() / 7.0


def q18(t, pd, d):
    quantities = t.lineitem.groupby("l_orderkey", as_index=False)["l_quantity"].sum()
    large = quantities[quantities.l_quantity > 300]
    joined = t.orders.merge(large, left_on="o_orderkey", right_on="l_orderkey")
    joined = joined.merge(t.customer, left_on="o_custkey", right_on="c_custkey")
    joined = joined.rename(columns={"l_quantity": "sum_qty"})
    joined = joined.sort_values(["o_totalprice", "o_orderdate"], ascending=[False, True]).head(100)
    return joined[["c_name", "c_custkey", "o_orderkey", "o_orderdate", "o_totalprice", "sum_qty"]]


def q19(t, pd, d):
    lineitem = t.lineitem[t.lineitem.l_shipmode.isin(["AIR", "AIR REG"]) & (t.lineitem.l_shipinstruct == "DELIVER IN PERSON")]
    joined = lineitem.merge(t.part, left_on="l_partkey", right_on="p_partkey")

    def kind(brand, containers, least, size):
        return (
            (joined.p_brand == brand)
            & joined.p_container.isin(containers)
            & joined.l_quantity.between(least, least + 10)
            & joined.p_size.between(1, size)
        )

    joined = joined[
        kind("Brand#12", ["SM CASE", "SM BOX", "SM PACK", "SM PKG"], 1, 5)
        | kind("Brand#23", ["MED BAG", "MED BOX", "MED PKG", "MED PACK"], 10, 10)
        | kind("Brand#34", ["LG CASE", "LG BOX", "LG PACK", "LG PKG"], 20, 15)
    ]
    return revenue(joined).sum()


def q20(t, pd, d):
    part = t.part[t.part.p_name.str.startswith("forest")]
    lineitem = t.lineitem[(t.lineitem.l_shipdate >= d.day("1994-01-01")) & (t.lineitem.l_shipdate < d.day("1995-01-01"))]
    shipped = lineitem.groupby(["l_partkey", "l_suppkey"], as_index=False)["l_quantity"].sum()
    partsupp = t.partsupp[t.partsupp.ps_partkey.isin(part.p_partkey)]
    partsupp = partsupp.merge(shipped, left_on=["ps_partkey", "ps_suppkey"], right_on=["l_partkey", "l_suppkey"])
    partsupp = partsupp[partsupp.ps_availqty > 0.5 * partsupp.l_quantity]
    nation = t.nation[t.nation.n_name == "CANADA"]
    supplier = t.supplier[t.supplier.s_suppkey.isin(partsupp.ps_suppkey)]
    supplier = supplier.merge(nation, left_on="s_nationkey", right_on="n_nationkey")
    return supplier[["s_name", "s_address"]].sort_values("s_name")


def q21(t, pd, d):
    lineitem = t.lineitem[["l_orderkey", "l_suppkey", "l_receiptdate", "l_commitdate"]]
    late = lineitem[lineitem.l_receiptdate > lineitem.l_commitdate]
    suppliers = lineitem.groupby("l_orderkey", as_index=False).agg(n_suppliers=("l_suppkey", "nunique"))
    late_suppliers = late.groupby("l_orderkey", as_index=False).agg(n_late=("l_suppkey", "nunique"))
    nation = t.nation[t.nation.n_name == "SAUDI ARABIA"]
    supplier = t.supplier.merge(nation, left_on="s_nationkey", right_on="n_nationkey")
    orders = t.orders[t.orders.o_orderstatus == "F"]
    joined = late.merge(supplier, left_on="l_suppkey", right_on="s_suppkey")
    joined = joined.merge(orders, left_on="l_orderkey", right_on="o_orderkey")
    joined = joined.merge(suppliers, on="l_orderkey").merge(late_suppliers, on="l_orderkey")
    # Another supplier shipped part of the order, and only this one was late.
    joined = joined[(joined.n_suppliers > 1) & (joined.n_late == 1)]
    result = joined.groupby("s_name", as_index=False).agg(numwait=("l_orderkey", "count"))
    return result.sort_values(["numwait", "s_name"], ascending=[False, True]).head(100)


COUNTRY_CODES = ["13", "31", "23", "29", "30", "18", "17"]


def q22(t, pd, d):
    customer = t.customer.assign(cntrycode=t.customer.c_phone.str.slice(0, 2))
    customer = customer[customer.cntrycode.isin(COUNTRY_CODES)]
    average = customer[customer.c_acctbal > 0.0].c_acctbal.mean()
    customer = customer[(customer.c_acctbal > average) & ~customer.c_custkey.isin(t.orders.o_custkey)]
    return customer.groupby("cntrycode", as_index=False).agg(numcust=("c_custkey", "count"), totacctbal=("c_acctbal", "sum"))


PROGRAMS = {n: globals()[f"q{n}"] for n in range(1, 23)}

# The same questions in SQL that runs on DuckDB, PostgreSQL and Polars alike; {fraction} is
# question 11's share, 0.0001 divided by the scale.
SQL = {
    1: """SELECT l_returnflag, l_linestatus, SUM(l_quantity) AS sum_qty, SUM(l_extendedprice) AS sum_base_price,
        SUM(l_extendedprice * (1 - l_discount)) AS sum_disc_price,
        SUM(l_extendedprice * (1 - l_discount) * (1 + l_tax)) AS sum_charge,
        AVG(l_quantity) AS avg_qty, AVG(l_extendedprice) AS avg_price, AVG(l_discount) AS avg_disc,
        COUNT(*) AS count_order
        FROM lineitem WHERE l_shipdate <= DATE '1998-09-02'
        GROUP BY l_returnflag, l_linestatus ORDER BY l_returnflag, l_linestatus""",
    2: """SELECT s_acctbal, s_name, n_name, p_partkey, p_mfgr, s_address, s_phone, s_comment
        FROM part, supplier, partsupp, nation, region
        WHERE p_partkey = ps_partkey AND s_suppkey = ps_suppkey AND p_size = 15 AND p_type LIKE '%BRASS'
        AND s_nationkey = n_nationkey AND n_regionkey = r_regionkey AND r_name = 'EUROPE'
        AND ps_supplycost = (SELECT MIN(ps_supplycost) FROM partsupp, supplier, nation, region
            WHERE p_partkey = ps_partkey AND s_suppkey = ps_suppkey AND s_nationkey = n_nationkey
            AND n_regionkey = r_regionkey AND r_name = 'EUROPE')
        ORDER BY s_acctbal DESC, n_name, s_name, p_partkey LIMIT 100""",
    3: """SELECT l_orderkey, SUM(l_extendedprice * (1 - l_discount)) AS revenue, o_orderdate, o_shippriority
        FROM customer, orders, lineitem
        WHERE c_mktsegment = 'BUILDING' AND c_custkey = o_custkey AND l_orderkey = o_orderkey
        AND o_orderdate < DATE '1995-03-15' AND l_shipdate > DATE '1995-03-15'
        GROUP BY l_orderkey, o_orderdate, o_shippriority ORDER BY revenue DESC, o_orderdate LIMIT 10""",
    4: """SELECT o_orderpriority, COUNT(*) AS order_count FROM orders
        WHERE o_orderdate >= DATE '1993-07-01' AND o_orderdate < DATE '1993-10-01'
        AND EXISTS (SELECT * FROM lineitem WHERE l_orderkey = o_orderkey AND l_commitdate < l_receiptdate)
        GROUP BY o_orderpriority ORDER BY o_orderpriority""",
    5: """SELECT n_name, SUM(l_extendedprice * (1 - l_discount)) AS revenue
        FROM customer, orders, lineitem, supplier, nation, region
        WHERE c_custkey = o_custkey AND l_orderkey = o_orderkey AND l_suppkey = s_suppkey
        AND c_nationkey = s_nationkey AND s_nationkey = n_nationkey AND n_regionkey = r_regionkey
        AND r_name = 'ASIA' AND o_orderdate >= DATE '1994-01-01' AND o_orderdate < DATE '1995-01-01'
        GROUP BY n_name ORDER BY revenue DESC""",
    6: """SELECT SUM(l_extendedprice * l_discount) AS revenue FROM lineitem
        WHERE l_shipdate >= DATE '1994-01-01' AND l_shipdate < DATE '1995-01-01'
        AND l_discount BETWEEN 0.05 AND 0.07 AND l_quantity < 24""",
    7: """SELECT supp_nation, cust_nation, l_year, SUM(volume) AS revenue FROM (
        SELECT n1.n_name AS supp_nation, n2.n_name AS cust_nation, EXTRACT(YEAR FROM l_shipdate) AS l_year,
            l_extendedprice * (1 - l_discount) AS volume
        FROM supplier, lineitem, orders, customer, nation n1, nation n2
        WHERE s_suppkey = l_suppkey AND o_orderkey = l_orderkey AND c_custkey = o_custkey
        AND s_nationkey = n1.n_nationkey AND c_nationkey = n2.n_nationkey
        AND ((n1.n_name = 'FRANCE' AND n2.n_name = 'GERMANY') OR (n1.n_name = 'GERMANY' AND n2.n_name = 'FRANCE'))
        AND l_shipdate BETWEEN DATE '1995-01-01' AND DATE '1996-12-31') AS shipping
        GROUP BY supp_nation, cust_nation, l_year ORDER BY supp_nation, cust_nation, l_year""",
    8: """SELECT o_year, SUM(CASE WHEN nation = 'BRAZIL' THEN volume ELSE 0 END) / SUM(volume) AS mkt_share FROM (
        SELECT EXTRACT(YEAR FROM o_orderdate) AS o_year, l_extendedprice * (1 - l_discount) AS volume, n2.n_name AS nation
        FROM part, supplier, lineitem, orders, customer, nation n1, nation n2, region
        WHERE p_partkey = l_partkey AND s_suppkey = l_suppkey AND l_orderkey = o_orderkey AND o_custkey = c_custkey
        AND c_nationkey = n1.n_nationkey AND n1.n_regionkey = r_regionkey AND r_name = 'AMERICA'
        AND s_nationkey = n2.n_nationkey AND o_orderdate BETWEEN DATE '1995-01-01' AND DATE '1996-12-31'
        AND p_type = 'ECONOMY ANODIZED STEEL') AS all_nations
        GROUP BY o_year ORDER BY o_year""",
    9: """SELECT nation, o_year, SUM(amount) AS sum_profit FROM (
        SELECT n_name AS nation, EXTRACT(YEAR FROM o_orderdate) AS o_year,
            l_extendedprice * (1 - l_discount) - ps_supplycost * l_quantity AS amount
        FROM part, supplier, lineitem, partsupp, orders, nation
        WHERE s_suppkey = l_suppkey AND ps_suppkey = l_suppkey AND ps_partkey = l_partkey AND p_partkey = l_partkey
        AND o_orderkey = l_orderkey AND s_nationkey = n_nationkey AND p_name LIKE '%green%') AS profit
        GROUP BY nation, o_year ORDER BY nation, o_year DESC""",
    10: """SELECT c_custkey, c_name, SUM(l_extendedprice * (1 - l_discount)) AS revenue, c_acctbal, n_name,
        c_address, c_phone, c_comment
        FROM customer, orders, lineitem, nation
        WHERE c_custkey = o_custkey AND l_orderkey = o_orderkey AND o_orderdate >= DATE '1993-10-01'
        AND o_orderdate < DATE '1994-01-01' AND l_returnflag = 'R' AND c_nationkey = n_nationkey
        GROUP BY c_custkey, c_name, c_acctbal, c_phone, n_name, c_address, c_comment
        ORDER BY revenue DESC LIMIT 20""",
    11: """SELECT ps_partkey, SUM(ps_supplycost * ps_availqty) AS value FROM partsupp, supplier, nation
        WHERE ps_suppkey = s_suppkey AND s_nationkey = n_nationkey AND n_name = 'GERMANY'
        GROUP BY ps_partkey HAVING SUM(ps_supplycost * ps_availqty) > (
            SELECT SUM(ps_supplycost * ps_availqty) * {fraction} FROM partsupp, supplier, nation
            WHERE ps_suppkey = s_suppkey AND s_nationkey = n_nationkey AND n_name = 'GERMANY')
        ORDER BY value DESC""",
    12: """SELECT l_shipmode,
        SUM(CASE WHEN o_orderpriority = '1-URGENT' OR o_orderpriority = '2-HIGH' THEN 1 ELSE 0 END) AS high_line_count,
        SUM(CASE WHEN o_orderpriority <> '1-URGENT' AND o_orderpriority <> '2-HIGH' THEN 1 ELSE 0 END) AS low_line_count
        FROM orders, lineitem
        WHERE o_orderkey = l_orderkey AND l_shipmode IN ('MAIL', 'SHIP') AND l_commitdate < l_receiptdate
        AND l_shipdate < l_commitdate AND l_receiptdate >= DATE '1994-01-01' AND l_receiptdate < DATE '1995-01-01'
        GROUP BY l_shipmode ORDER BY l_shipmode""",
    13: """SELECT c_count, COUNT(*) AS custdist FROM (
        SELECT c_custkey, COUNT(o_orderkey) AS c_count
        FROM customer LEFT OUTER JOIN orders ON c_custkey = o_custkey AND o_comment NOT LIKE '%special%requests%'
        GROUP BY c_custkey) AS c_orders
        GROUP BY c_count ORDER BY custdist DESC, c_count DESC""",
    14: """SELECT 100.00 * SUM(CASE WHEN p_type LIKE 'PROMO%' THEN l_extendedprice * (1 - l_discount) ELSE 0 END)
        / SUM(l_extendedprice * (1 - l_discount)) AS promo_revenue
        FROM lineitem, part
        WHERE l_partkey = p_partkey AND l_shipdate >= DATE '1995-09-01' AND l_shipdate < DATE '1995-10-01'""",
    15: """WITH revenue0 AS (
            SELECT l_suppkey AS supplier_no, SUM(l_extendedprice * (1 - l_discount)) AS total_revenue
            FROM lineitem WHERE l_shipdate >= DATE '1996-01-01' AND l_shipdate < DATE '1996-04-01'
            GROUP BY l_suppkey)
        SELECT s_suppkey, s_name, s_address, s_phone, total_revenue FROM supplier, revenue0
        WHERE s_suppkey = supplier_no AND total_revenue = (SELECT MAX(total_revenue) FROM revenue0)
        ORDER BY s_suppkey""",
    16: """SELECT p_brand, p_type, p_size, COUNT(DISTINCT ps_suppkey) AS supplier_cnt FROM partsupp, part
        WHERE p_partkey = ps_partkey AND p_brand <> 'Brand#45' AND p_type NOT LIKE 'MEDIUM POLISHED%'
        AND p_size IN (49, 14, 23, 45, 19, 3, 36, 9)
        AND ps_suppkey NOT IN (SELECT s_suppkey FROM supplier WHERE s_comment LIKE '%Customer%Complaints%')
        GROUP BY p_brand, p_type, p_size ORDER BY supplier_cnt DESC, p_brand, p_type, p_size""",
    # 17 and 20 join a grouped table where the question's text correlates a subquery: the same
    # answer, in the form PostgreSQL does not run once per outer row.
    17: """SELECT SUM(l_extendedprice) / 7.0 AS avg_yearly
        FROM lineitem JOIN part ON p_partkey = l_partkey
        JOIN (SELECT l_partkey AS a_partkey, 0.2 * AVG(l_quantity) AS small FROM lineitem
              WHERE l_partkey IN (SELECT p_partkey FROM part WHERE p_brand = 'Brand#23' AND p_container = 'MED BOX')
              GROUP BY l_partkey) AS a ON a_partkey = p_partkey
        WHERE p_brand = 'Brand#23' AND p_container = 'MED BOX' AND l_quantity < small""",
    18: """SELECT c_name, c_custkey, o_orderkey, o_orderdate, o_totalprice, SUM(l_quantity) AS sum_qty
        FROM customer, orders, lineitem
        WHERE o_orderkey IN (SELECT l_orderkey FROM lineitem GROUP BY l_orderkey HAVING SUM(l_quantity) > 300)
        AND c_custkey = o_custkey AND o_orderkey = l_orderkey
        GROUP BY c_name, c_custkey, o_orderkey, o_orderdate, o_totalprice
        ORDER BY o_totalprice DESC, o_orderdate LIMIT 100""",
    19: """SELECT SUM(l_extendedprice * (1 - l_discount)) AS revenue FROM lineitem, part
        WHERE p_partkey = l_partkey AND l_shipmode IN ('AIR', 'AIR REG') AND l_shipinstruct = 'DELIVER IN PERSON'
        AND ((p_brand = 'Brand#12' AND p_container IN ('SM CASE', 'SM BOX', 'SM PACK', 'SM PKG')
              AND l_quantity >= 1 AND l_quantity <= 11 AND p_size BETWEEN 1 AND 5)
          OR (p_brand = 'Brand#23' AND p_container IN ('MED BAG', 'MED BOX', 'MED PKG', 'MED PACK')
              AND l_quantity >= 10 AND l_quantity <= 20 AND p_size BETWEEN 1 AND 10)
          OR (p_brand = 'Brand#34' AND p_container IN ('LG CASE', 'LG BOX', 'LG PACK', 'LG PKG')
              AND l_quantity >= 20 AND l_quantity <= 30 AND p_size BETWEEN 1 AND 15))""",
    20: """SELECT s_name, s_address FROM supplier, nation
        WHERE s_suppkey IN (
            SELECT ps_suppkey FROM partsupp
            JOIN (SELECT l_partkey, l_suppkey, 0.5 * SUM(l_quantity) AS half FROM lineitem
                  WHERE l_shipdate >= DATE '1994-01-01' AND l_shipdate < DATE '1995-01-01'
                  GROUP BY l_partkey, l_suppkey) AS shipped ON l_partkey = ps_partkey AND l_suppkey = ps_suppkey
            WHERE ps_partkey IN (SELECT p_partkey FROM part WHERE p_name LIKE 'forest%') AND ps_availqty > half)
        AND s_nationkey = n_nationkey AND n_name = 'CANADA' ORDER BY s_name""",
    21: """SELECT s_name, COUNT(*) AS numwait FROM supplier, lineitem l1, orders, nation
        WHERE s_suppkey = l1.l_suppkey AND o_orderkey = l1.l_orderkey AND o_orderstatus = 'F'
        AND l1.l_receiptdate > l1.l_commitdate
        AND EXISTS (SELECT * FROM lineitem l2 WHERE l2.l_orderkey = l1.l_orderkey AND l2.l_suppkey <> l1.l_suppkey)
        AND NOT EXISTS (SELECT * FROM lineitem l3 WHERE l3.l_orderkey = l1.l_orderkey
            AND l3.l_suppkey <> l1.l_suppkey AND l3.l_receiptdate > l3.l_commitdate)
        AND s_nationkey = n_nationkey AND n_name = 'SAUDI ARABIA'
        GROUP BY s_name ORDER BY numwait DESC, s_name LIMIT 100""",
    22: """SELECT cntrycode, COUNT(*) AS numcust, SUM(c_acctbal) AS totacctbal FROM (
        SELECT SUBSTRING(c_phone, 1, 2) AS cntrycode, c_acctbal FROM customer
        WHERE SUBSTRING(c_phone, 1, 2) IN ('13', '31', '23', '29', '30', '18', '17')
        AND c_acctbal > (SELECT AVG(c_acctbal) FROM customer WHERE c_acctbal > 0.00
            AND SUBSTRING(c_phone, 1, 2) IN ('13', '31', '23', '29', '30', '18', '17'))
        AND NOT EXISTS (SELECT * FROM orders WHERE o_custkey = c_custkey)) AS custsale
        GROUP BY cntrycode ORDER BY cntrycode""",
}


def question_sql(number, scale):
    text = SQL[number]
    return text.replace("{fraction}", repr(0.0001 / scale)) if number == 11 else text


def answer(number, frames, pd, dates, scale):
    program = PROGRAMS[number]
    if number == 11:
        return program(frames, pd, dates, fraction=0.0001 / scale)
    return program(frames, pd, dates)


# ---------------------------------------------------------------------------------------------
# Data


def generate(tpchgen, scale, data):
    """The Parquet files of one scale, made once."""
    folder = Path(data) / f"sf{scale:g}"
    if not all((folder / f"{table}.parquet").exists() for table in TABLES):
        folder.mkdir(parents=True, exist_ok=True)
        subprocess.run([tpchgen, "parquet", "-s", f"{scale:g}", "-o", str(folder)], check=True)
    return folder


NATIONS = (
    "ALGERIA 0, ARGENTINA 1, BRAZIL 1, CANADA 1, EGYPT 4, ETHIOPIA 0, FRANCE 3, GERMANY 3, INDIA 2, INDONESIA 2, "
    "IRAN 4, IRAQ 4, JAPAN 2, JORDAN 4, KENYA 0, MOROCCO 0, MOZAMBIQUE 0, PERU 1, CHINA 2, ROMANIA 3, "
    "SAUDI ARABIA 4, VIETNAM 2, RUSSIA 3, UNITED KINGDOM 3, UNITED STATES 1"
)


def _pick(words, seed):
    """SQL choosing one of `words` by a hash of the expression `seed`."""
    listed = ", ".join("'" + word + "'" for word in words)
    return f"[{listed}][CAST(1 + hash({seed}) % {len(words)} AS BIGINT)]"


def tiny_tables(folder, orders=15000):
    """A small data set of the TPC-H tables' shape and value domains, made by DuckDB from hashes
    (for the tests, which fetch nothing): every question finds rows in it, as they do in
    tpchgen-cli's data. `orders` sets its size (tpchgen-cli makes 15,000 orders at scale 0.01)."""
    import duckdb

    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    parts, suppliers, customers = orders // 7, max(10, orders // 150), orders // 10
    nations = [(i, *item.rsplit(" ", 1)) for i, item in enumerate(NATIONS.split(", "))]
    day = "DATE '1992-01-01' + CAST(hash(i, {salt}) % 2405 AS INTEGER)"
    con = duckdb.connect()
    statements = {
        "region": "SELECT i::BIGINT AS r_regionkey, "
        "['AFRICA', 'AMERICA', 'ASIA', 'EUROPE', 'MIDDLE EAST'][i + 1] AS r_name, 'r' || i AS r_comment FROM range(5) t(i)",
        "nation": "SELECT * FROM (VALUES "
        + ", ".join(f"({i}::BIGINT, '{name}', {region}::BIGINT, 'n{i}')" for i, name, region in nations)
        + ") AS n(n_nationkey, n_name, n_regionkey, n_comment)",
        "supplier": f"SELECT i::BIGINT AS s_suppkey, printf('Supplier#%09d', i) AS s_name, 'addr' || i AS s_address, "
        f"(i % 25)::BIGINT AS s_nationkey, printf('%d-%03d', 10 + i % 25, i % 1000) AS s_phone, "
        f"round((hash(i, 2) % 1099999) / 100.0 - 999.99, 2)::DOUBLE AS s_acctbal, "
        f"CASE WHEN i % 7 = 3 THEN 'slyly Customer final Complaints' ELSE 'quick ' || {_pick(['ideas', 'deposits'], 'i')} END AS s_comment "
        f"FROM range(1, {suppliers + 1}) t(i)",
        "customer": f"SELECT i::BIGINT AS c_custkey, printf('Customer#%09d', i) AS c_name, 'caddr' || i AS c_address, "
        f"(hash(i, 3) % 25)::BIGINT AS c_nationkey, printf('%d-%03d', 10 + hash(i, 3) % 25, i % 1000) AS c_phone, "
        f"round((hash(i, 4) % 1099999) / 100.0 - 999.99, 2)::DOUBLE AS c_acctbal, "
        f"{_pick(['AUTOMOBILE', 'BUILDING', 'FURNITURE', 'MACHINERY', 'HOUSEHOLD'], 'i, 5')} AS c_mktsegment, 'c' || i AS c_comment "
        f"FROM range(1, {customers + 1}) t(i)",
        "part": f"SELECT i::BIGINT AS p_partkey, "
        f"{_pick(['forest', 'green', 'almond', 'blue', 'khaki'], 'i, 6')} || ' ' || {_pick(['green', 'ivory', 'lace', 'puff'], 'i, 7')} AS p_name, "
        f"'Manufacturer#' || (1 + hash(i, 8) % 5) AS p_mfgr, 'Brand#' || (1 + hash(i, 8) % 5) || (1 + hash(i, 9) % 5) AS p_brand, "
        f"{_pick(['STANDARD', 'SMALL', 'MEDIUM', 'LARGE', 'ECONOMY', 'PROMO'], 'i, 10')} || ' ' "
        f"|| {_pick(['ANODIZED', 'BURNISHED', 'PLATED', 'POLISHED', 'BRUSHED'], 'i, 11')} || ' ' "
        f"|| {_pick(['TIN', 'NICKEL', 'BRASS', 'STEEL', 'COPPER'], 'i, 12')} AS p_type, "
        f"(1 + hash(i, 13) % 50)::INTEGER AS p_size, "
        f"{_pick(['SM', 'LG', 'MED', 'JUMBO', 'WRAP'], 'i, 14')} || ' ' || {_pick(['CASE', 'BOX', 'BAG', 'JAR', 'PKG', 'PACK', 'CAN', 'DRUM'], 'i, 15')} AS p_container, "
        f"(900 + i % 1000)::DOUBLE AS p_retailprice, 'p' || i AS p_comment FROM range(1, {parts + 1}) t(i)",
        "partsupp": f"SELECT p::BIGINT AS ps_partkey, (1 + (p + k * ({suppliers} // 4)) % {suppliers})::BIGINT AS ps_suppkey, "
        f"(1 + hash(p, k, 16) % 9999)::INTEGER AS ps_availqty, round(1 + (hash(p, k, 17) % 99900) / 100.0, 2)::DOUBLE AS ps_supplycost, "
        f"'ps' || p AS ps_comment FROM range(1, {parts + 1}) a(p), range(4) b(k)",
        "orders": f"SELECT i::BIGINT AS o_orderkey, (1 + hash(i, 18) % {customers})::BIGINT AS o_custkey, "
        f"{_pick(['F', 'O', 'P'], 'i, 19')} AS o_orderstatus, round(1000 + (hash(i, 20) % 40000000) / 100.0, 2)::DOUBLE AS o_totalprice, "
        f"{day.format(salt=21)} AS o_orderdate, {_pick(['1-URGENT', '2-HIGH', '3-MEDIUM', '4-NOT SPECIFIED', '5-LOW'], 'i, 22')} AS o_orderpriority, "
        f"printf('Clerk#%09d', 1 + i % 100) AS o_clerk, 0::INTEGER AS o_shippriority, "
        f"CASE WHEN i % 9 = 4 THEN 'the special pending requests' ELSE 'o' || i END AS o_comment "
        # A third of the customers place no orders, as in the generator's data.
        f"FROM range(1, {orders + 1}) t(i) WHERE (1 + hash(i, 18) % {customers}) % 3 <> 0",
    }
    for table, select in statements.items():
        con.execute(f"CREATE TABLE {table} AS {select}")
    con.execute(
        f"""CREATE TABLE lineitem AS SELECT o_orderkey AS l_orderkey, ps_partkey AS l_partkey, ps_suppkey AS l_suppkey,
        n::INTEGER AS l_linenumber, q::DOUBLE AS l_quantity, round(q * (900 + ps_partkey % 1000), 2)::DOUBLE AS l_extendedprice,
        ((hash(o_orderkey, n, 23) % 11) / 100.0)::DOUBLE AS l_discount, ((hash(o_orderkey, n, 24) % 9) / 100.0)::DOUBLE AS l_tax,
        CASE WHEN ship > DATE '1995-06-17' THEN 'N' ELSE {_pick(['R', 'A'], 'o_orderkey, n, 25')} END AS l_returnflag,
        CASE WHEN ship > DATE '1995-06-17' THEN 'O' ELSE 'F' END AS l_linestatus,
        ship AS l_shipdate, o_orderdate + CAST(30 + hash(o_orderkey, n, 26) % 61 AS INTEGER) AS l_commitdate,
        ship + CAST(1 + hash(o_orderkey, n, 27) % 30 AS INTEGER) AS l_receiptdate,
        {_pick(['DELIVER IN PERSON', 'COLLECT COD', 'NONE', 'TAKE BACK RETURN'], 'o_orderkey, n, 28')} AS l_shipinstruct,
        {_pick(['REG AIR', 'AIR', 'RAIL', 'SHIP', 'TRUCK', 'MAIL', 'FOB'], 'o_orderkey, n, 29')} AS l_shipmode, 'l' AS l_comment
        FROM (SELECT o_orderkey, o_orderdate, n,
                     -- one order in sixty is large, as question 18 asks for
                     CASE WHEN o_orderkey % 60 = 0 THEN 44 + hash(o_orderkey, n, 30) % 7 ELSE 1 + hash(o_orderkey, n, 30) % 50 END AS q,
                     o_orderdate + CAST(1 + hash(o_orderkey, n, 31) % 121 AS INTEGER) AS ship,
                     1 + hash(o_orderkey, n, 32) % {parts} AS part, hash(o_orderkey, n, 33) % 4 AS k
              FROM orders, range(1, 8) r(n) WHERE n <= CASE WHEN o_orderkey % 60 = 0 THEN 7 ELSE 1 + hash(o_orderkey, 34) % 7 END) AS l
        JOIN (SELECT ps_partkey, ps_suppkey, row_number() OVER (PARTITION BY ps_partkey ORDER BY ps_suppkey) - 1 AS k
              FROM partsupp) AS ps ON ps.ps_partkey = l.part AND ps.k = l.k"""
    )
    for table in TABLES:
        con.execute(f"COPY {table} TO '{folder / table}.parquet' (FORMAT parquet)")
    con.close()
    return folder


def duckdb_columns(con, path):
    """Each column of a Parquet file with the type the benchmark loads it as."""
    columns = []
    for name, kind, *_ in con.execute(f"DESCRIBE SELECT * FROM read_parquet('{path}')").fetchall():
        kind = "DOUBLE" if kind.startswith("DECIMAL") else kind
        columns.append((name, kind))
    return columns


# The keys a database of these tables declares (PostgreSQL plans the questions' lookups by them).
KEYS = {
    "region": "r_regionkey", "nation": "n_nationkey", "supplier": "s_suppkey", "customer": "c_custkey",
    "part": "p_partkey", "partsupp": "ps_partkey, ps_suppkey", "orders": "o_orderkey", "lineitem": "l_orderkey, l_linenumber",
}

POSTGRES_TYPES = {"BIGINT": "BIGINT", "INTEGER": "INTEGER", "DOUBLE": "DOUBLE PRECISION", "VARCHAR": "TEXT", "DATE": "DATE"}


def load_duckdb(folder):
    import duckdb

    location = str(folder / "tpch.duckdb")
    if not os.path.exists(location):
        con = duckdb.connect(location + ".part")
        for table in TABLES:
            path = folder / f"{table}.parquet"
            select = ", ".join(f"CAST({name} AS {kind}) AS {name}" for name, kind in duckdb_columns(con, path))
            con.execute(f"CREATE TABLE {table} AS SELECT {select} FROM read_parquet('{path}')")
        con.close()
        os.rename(location + ".part", location)
    return location


def load_postgres(folder, dsn):
    """The tables in the schema tpch of the server, loaded once per scale (a marker table says
    which scale is there)."""
    import duckdb
    import psycopg

    con = psycopg.connect(dsn, autocommit=True)
    # A table's name of the scale, whose text may hold a decimal point (and of the schema's
    # form: the columns are declared NOT NULL).
    scale = folder.name.replace(".", "_") + "_not_null"
    present = con.execute(
        "SELECT 1 FROM information_schema.tables WHERE table_schema = 'tpch' AND table_name = %s", (f"loaded_{scale}",)
    ).fetchone()
    if not present:
        con.execute("DROP SCHEMA IF EXISTS tpch CASCADE")
        con.execute("CREATE SCHEMA tpch")
        reader = duckdb.connect()
        for table in TABLES:
            path = folder / f"{table}.parquet"
            columns = duckdb_columns(reader, path)
            # Every column NOT NULL, as the TPC-H schema declares them.
            con.execute(
                f"CREATE TABLE tpch.{table} (" + ", ".join(f"{n} {POSTGRES_TYPES[k]} NOT NULL" for n, k in columns) + ")"
            )
            csv = folder / f"{table}.csv"
            select = ", ".join(f"CAST({name} AS {kind}) AS {name}" for name, kind in columns)
            reader.execute(f"COPY (SELECT {select} FROM read_parquet('{path}')) TO '{csv}' (HEADER false)")
            with con.cursor() as cursor, cursor.copy(f"COPY tpch.{table} FROM STDIN WITH (FORMAT csv)") as copy:
                with open(csv, "rb") as file:
                    while block := file.read(1 << 20):
                        copy.write(block)
            os.remove(csv)
            con.execute(f"ALTER TABLE tpch.{table} ADD PRIMARY KEY ({KEYS[table]})")
            con.execute(f"ANALYZE tpch.{table}")
        con.execute(f"CREATE TABLE tpch.loaded_{scale} ()")
    con.close()


# PostgreSQL's longest statement (the --statement-timeout option, in seconds): a question past
# it shows as failed with the server's cancellation.
STATEMENT_TIMEOUT = {"seconds": 0}


def connect(engine, location):
    if engine == "duckdb":
        import duckdb

        return duckdb.connect(location, read_only=True)
    import psycopg

    con = psycopg.connect(location, autocommit=True)
    con.execute("SET search_path TO tpch")
    if STATEMENT_TIMEOUT["seconds"]:
        con.execute(f"SET statement_timeout = {int(STATEMENT_TIMEOUT['seconds'] * 1000)}")
    return con


# ---------------------------------------------------------------------------------------------
# Running


class MarlixFrames:
    """The tables as a program reads them through marlix: each with `pd.read_sql` when the
    question first uses it (a question reads only its own tables, as the SQL does)."""

    def __init__(self, pd, con):
        self._pd, self._con = pd, con

    def __getattr__(self, table):
        if table not in TABLES:
            raise AttributeError(table)
        frame = self._pd.read_sql(table, self._con)
        setattr(self, table, frame)
        return frame


def marlix_frames(pd, con):
    return MarlixFrames(pd, con)


def pandas_frames(pd, con):
    """The tables in memory as marlix reads them, so that the answers compare the work and not
    how each client types a column (read dtypes are the tests' concern)."""
    return SimpleNamespace(**{table: bench.fetched(pd.read_sql(table, con)) for table in TABLES})


def same_answer(got, expected):
    """None when marlix's answer is pandas', else what differs (its first line)."""
    try:
        if isinstance(expected, (pandas.DataFrame, pandas.Series)):
            check = pandas.testing.assert_frame_equal if isinstance(expected, pandas.DataFrame) else pandas.testing.assert_series_equal
            check(got, expected, check_exact=False, rtol=1e-9)
        elif not (got == expected or abs(got - expected) <= 1e-9 * abs(expected)):
            raise AssertionError(f"{got!r} != {expected!r}")
    except (AssertionError, TypeError, ValueError) as error:
        return str(error).strip().splitlines()[0][:120]
    return None


def time_questions(engine, location, questions, scale, repeat):
    con = connect(engine, location)
    pd = bench.start_marlix(con)
    frames = pandas_frames(pd, con)
    dates = Dates(frames.lineitem.l_shipdate.dtype)
    rows = []
    for number in questions:
        row = {"engine": engine, "question": number}
        expected = answer(number, frames, pd=pandas, dates=dates, scale=scale)
        row["pandas"] = bench.median_seconds(lambda: answer(number, frames, pandas, dates, scale), repeat)
        sql = question_sql(number, scale)
        row["sql"] = bench.median_seconds(lambda: bench.own_fetch(engine, con, sql), repeat)
        try:
            got = bench.fetched(answer(number, marlix_frames(pd, con), pd, dates, scale))
            row["equal"] = same_answer(got, expected)
            row["marlix"] = bench.median_seconds(lambda: bench.fetched(answer(number, marlix_frames(pd, con), pd, dates, scale)), repeat)
        except Exception as error:  # noqa: BLE001 - a failure is a row of the table
            row["marlix"] = None
            row["failed"] = f"{type(error).__name__}: {str(error).splitlines()[0][:100]}" if str(error) else type(error).__name__
        rows.append(row)
        print(json.dumps(row), file=sys.stderr, flush=True)
    return rows


def peak_memory(engine, location, number, scale):
    peaks = []
    for who in ("marlix", "sql"):
        command = [sys.executable, __file__, "--peak-of", who, engine, location, str(number), repr(scale)]
        command += ["--statement-timeout", str(STATEMENT_TIMEOUT["seconds"])]
        done = subprocess.run(command, capture_output=True, text=True)
        peaks.append(int(done.stdout.split()[-1]) if done.returncode == 0 else None)
    return peaks


def measure_peak(who, engine, location, number, scale):
    """In a fresh process: the growth of the resident set at its peak over one answer (as
    bench/run.py measures a whole fetch)."""
    import gc

    number, scale = int(number), float(scale)
    con = connect(engine, location)
    for table in TABLES:
        bench.own_fetch(engine, con, f"SELECT COUNT(*) FROM {table}")
    if who == "marlix":
        pd = bench.start_marlix(con)
        dates = Dates(pd.read_sql("lineitem", con).dtypes["l_shipdate"])
        run = lambda: bench.fetched(answer(number, marlix_frames(pd, con), pd, dates, scale))  # noqa: E731
    else:
        sql = question_sql(number, scale)
        run = lambda: bench.own_fetch(engine, con, sql)  # noqa: E731
    gc.collect()
    with open("/proc/self/clear_refs", "w") as file:
        file.write("5")
    before = bench.memory_status("VmRSS")
    result = run()
    peak = bench.memory_status("VmHWM")
    del result
    print(max(0, peak - before))


POLARS_SCRIPT = """
import json, statistics, sys, time
import polars as pl
folder, repeat, questions = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
context = pl.SQLContext({t: pl.scan_parquet(f"{folder}/{t}.parquet") for t in %r}, eager=False)
for number, sql in questions:
    times = []
    try:
        for _ in range(repeat):
            start = time.perf_counter()
            context.execute(sql).collect()
            times.append(time.perf_counter() - start)
        print(json.dumps([number, statistics.median(times)]))
    except Exception as error:
        print(json.dumps([number, None]))
""" % (TABLES,)


def time_polars(python, folder, questions, scale, repeat):
    """Polars' medians by question, where the benchmark's environment has Polars."""
    if not python:
        return {}
    texts = [(n, question_sql(n, scale)) for n in questions]
    done = subprocess.run([python, "-c", POLARS_SCRIPT, str(folder), str(repeat), json.dumps(texts)], capture_output=True, text=True)
    if done.returncode:
        print(f"Polars did not run: {done.stderr.strip().splitlines()[-1:]}", file=sys.stderr)
        return {}
    return {number: seconds for number, seconds in map(json.loads, done.stdout.split("\n")[:-1])}


def table(rows, polars, scale):
    lines = [
        f"TPC-H at scale {scale:g}: medians in ms; `equal` is marlix's answer against pandas'.",
        "",
        "| engine | question | marlix ms | SQL ms | pandas ms | Polars ms | marlix / SQL | pandas / marlix | equal | marlix peak MB | SQL peak MB |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|",
    ]
    for row in rows:
        marlix = bench.milliseconds(row["marlix"]) if row["marlix"] is not None else f"failed ({row['failed']})"
        equal = "—" if row["marlix"] is None else ("yes" if row["equal"] is None else f"no: {row['equal']}")
        polars_ms = bench.milliseconds(polars.get(row["question"])) if row["engine"] == "duckdb" else ""
        peaks = [("—" if p is None else f"{p / 2**20:.0f}") for p in row.get("peaks", (None, None))]
        lines.append(
            f"| {row['engine']} | {row['question']} | {marlix} | {bench.milliseconds(row['sql'])} | {bench.milliseconds(row['pandas'])} "
            f"| {polars_ms} | {bench.ratio(row['marlix'], row['sql'])} | {bench.ratio(row['pandas'], row['marlix'])} | {equal} "
            f"| {peaks[0]} | {peaks[1]} |"
        )
    for engine in dict.fromkeys(row["engine"] for row in rows):
        ratios = sorted(row["marlix"] / row["sql"] for row in rows if row["engine"] == engine and row["marlix"] and row["sql"])
        if ratios:
            median = ratios[len(ratios) // 2] if len(ratios) % 2 else (ratios[len(ratios) // 2 - 1] + ratios[len(ratios) // 2]) / 2
            answered = len(ratios)
            equal = sum(1 for row in rows if row["engine"] == engine and row["marlix"] is not None and row["equal"] is None)
            lines.append("")
            lines.append(
                f"{engine}: {answered} of {sum(1 for r in rows if r['engine'] == engine)} answered, {equal} equal to pandas; "
                f"marlix / SQL median {median:.3g}, worst {ratios[-1]:.3g}."
            )
    return "\n".join(lines)


README_MARK = "<!-- the last TPC-H table bench/tpch.py printed -->"


def count_statements(engine, location, questions, scale):
    """The statements marlix sends for each question, the reads of its tables included: on a
    first run (a fresh connection, so each table's version is read for the first time) and on a
    second run over the same table versions. A Markdown table."""
    import importlib

    module, name = {
        "duckdb": ("marlix.engines.duckdb.connection", "MarlixDuckDBConnection"),
        "postgres": ("marlix.engines.postgres.connection", "MarlixPostgreSQLConnection"),
    }[engine]
    connection_class = getattr(importlib.import_module(module), name)
    sent = []
    original = connection_class._execute

    def recorded(self, query):
        sent.append(query)
        return original(self, query)

    con = connect(engine, location)
    pd = bench.start_marlix(con)
    dates = Dates(pd.read_sql("lineitem", con).l_shipdate.dtype)
    con.close()
    lines = ["| engine | question | tables read | statements, first run | statements, second run |", "|---|---:|---:|---:|---:|"]
    connection_class._execute = recorded
    try:
        for number in questions:
            con = connect(engine, location)
            pd = bench.start_marlix(con)
            counts = []
            for _ in range(2):
                frames, start = marlix_frames(pd, con), len(sent)
                bench.fetched(answer(number, frames, pd, dates, scale))
                counts.append(len(sent) - start)
            read = sum(1 for table in TABLES if table in vars(frames))
            lines.append(f"| {engine} | {number} | {read} | {counts[0]} | {counts[1]} |")
            print(lines[-1], file=sys.stderr, flush=True)
            con.close()
    finally:
        connection_class._execute = original
    return "\n".join(lines)


def run(folder, engines, questions, scale, repeat, polars_python=None, memory=True):
    rows = []
    for engine in engines:
        if engine == "duckdb":
            location = load_duckdb(folder)
        else:
            location = os.environ["MARLIX_TEST_POSTGRES"]
            load_postgres(folder, location)
        engine_rows = time_questions(engine, location, questions, scale, repeat)
        if memory:
            for row in engine_rows:
                if row["marlix"] is not None:
                    row["peaks"] = peak_memory(engine, location, row["question"], scale)
        rows += engine_rows
    polars = time_polars(polars_python, folder, questions, scale, repeat) if "duckdb" in engines else {}
    return table(rows, polars, scale)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=str(HERE.parent / "build" / "tpch"), help="where the generated files are kept")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--engines", default="duckdb,postgres")
    parser.add_argument("--questions", default=",".join(str(n) for n in range(1, 23)))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--tpchgen", default="tpchgen-cli", help="the generator's command")
    parser.add_argument("--polars-python", help="a Python that has Polars, to time it too")
    parser.add_argument("--no-memory", action="store_true", help="skip the peak-memory processes")
    parser.add_argument("--statement-timeout", type=float, default=0, help="PostgreSQL's longest statement, in seconds")
    parser.add_argument("--readme", help="write the table into this README, after its mark")
    parser.add_argument("--statements", action="store_true", help="count each question's statements instead of timing it")
    parser.add_argument("--peak-of", nargs=5, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    STATEMENT_TIMEOUT["seconds"] = args.statement_timeout
    if args.peak_of:
        measure_peak(*args.peak_of)
        return
    engines = [e for e in args.engines.split(",") if e]
    if "postgres" in engines and not os.environ.get("MARLIX_TEST_POSTGRES"):
        print("no PostgreSQL server given (MARLIX_TEST_POSTGRES); DuckDB only", file=sys.stderr)
        engines.remove("postgres")
    questions = [int(n) for n in args.questions.split(",") if n]
    folder = generate(args.tpchgen, args.scale, args.data)
    if args.statements:
        for engine in engines:
            location = load_duckdb(folder) if engine == "duckdb" else os.environ["MARLIX_TEST_POSTGRES"]
            if engine == "postgres":
                load_postgres(folder, location)
            print(count_statements(engine, location, questions, args.scale))
        return
    text = run(folder, engines, questions, args.scale, args.repeat, args.polars_python, memory=not args.no_memory)
    print(text)
    if args.readme:
        bench.write_into_readme(args.readme, text, README_MARK)


if __name__ == "__main__":
    main()
