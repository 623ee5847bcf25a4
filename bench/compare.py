#!/usr/bin/env python3
"""kelpsift against the tools a new user would compare it with, in one table.

Run by `make bench-compare`: builds an optimised tree in build-bench/, generates the inputs with
bench/make_bench_db once (cached under build-bench/bench-inputs/, keyed by their parameters and
the generator's sources), runs every command --runs times, interleaved (each round runs every
command once, the two sides of a comparison next to each other), and prints one table of median
time ratios and peak resident memory (from /usr/bin/time -v). Outputs go to a temporary folder
beside the inputs, on the same disk, and are removed after each run. The loads into PostgreSQL
go to a private cluster the benchmark starts (initdb in a temporary folder, a Unix socket there
and no TCP port, owned by the user nobody when run as root) and stops at the end.

Quick try: bench/compare.py --runs 1 --scale 0.1
"""

import argparse
import datetime
import glob
import hashlib
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, List, Optional

REPO = Path(__file__).resolve().parent.parent
MIB = 1024 * 1024
MEMORY_GOAL_MIB = 64

# The generator's sources: a change to any of them changes the inputs' bytes.
GENERATOR_SOURCES = ["bench/make_bench_db.cpp", "bench/bench_rows.h", "tests/support"]


# ---- inputs ----


@dataclass
class Input:
    """One generated input: an HBAM7 file and, when asked, its SQLite copy (table t)."""

    name: str
    rows: int
    arguments: List[str]
    sqlite_copy: bool = False
    largest_payload: int = 0
    directory: Path = Path()

    @property
    def file(self) -> Path:
        return self.directory / "input.fmp12"

    @property
    def copy(self) -> Path:
        return self.directory / "copy.db"


def scaled(rows: float, scale: float) -> int:
    return max(1, round(rows * scale))


def make_inputs(scale: float) -> Dict[str, Input]:
    one = scaled(1_000_000, scale)
    four = scaled(4_000_000, scale)
    picture, pool_object = 16384, 1048576
    inputs = [
        Input("rows", one, ["--rows", str(one)], sqlite_copy=True),
        # Numbers, dates and timestamps with their field definitions: the typed path's work.
        Input("typed", one, ["--rows", str(one), "--definitions", "--dates"]),
        Input("tables", one, ["--rows", str(one), "--tables", "200"]),
        Input("rows4", four, ["--rows", str(four)]),
        Input(
            "containers",
            one,
            ["--rows", str(one), "--containers", "0.01", "--payload-size", str(picture),
             "--pool-objects", "20", "--pool-object-size", str(pool_object)],
            largest_payload=max(picture, pool_object),
        ),
    ]
    return {entry.name: entry for entry in inputs}


def sources_digest() -> str:
    digest = hashlib.sha256()
    for source in GENERATOR_SOURCES:
        path = REPO / source
        files = sorted(path.rglob("*")) if path.is_dir() else [path]
        for file in files:
            if file.is_file():
                digest.update(str(file.relative_to(REPO)).encode() + b"\0" + file.read_bytes())
    return digest.hexdigest()


def prepare_input(entry: Input, generator: Path, cache: Path, sources: str) -> None:
    """Points entry.directory at its cached files, generating them first when missing."""
    arguments = entry.arguments + (["--sqlite", "copy.db"] if entry.sqlite_copy else [])
    key = hashlib.sha256((" ".join(arguments) + "\0" + sources).encode()).hexdigest()[:12]
    prefix = f"{entry.name}-{entry.rows}-"
    entry.directory = cache / (prefix + key)
    if entry.directory.is_dir():
        return
    cache.mkdir(parents=True, exist_ok=True)
    # The same input from older generator sources, and what a stopped run left half written.
    for stale in [*cache.glob(prefix + "*"), *cache.glob(".partial-*")]:
        shutil.rmtree(stale, ignore_errors=True)
    partial = Path(tempfile.mkdtemp(prefix=".partial-", dir=cache))
    try:
        progress(f"generating {entry.name}: make_bench_db {' '.join(arguments)}")
        started = time.perf_counter()
        subprocess.run([str(generator), *arguments, "input.fmp12"], cwd=partial, check=True)
        (partial / "parameters.txt").write_text(" ".join(arguments) + "\n")
        partial.rename(entry.directory)
        size = entry.file.stat().st_size / 1e6
        progress(f"  {size:.0f} MB in {time.perf_counter() - started:.1f} s")
    finally:
        shutil.rmtree(partial, ignore_errors=True)


# ---- commands and their runs ----


@dataclass
class Command:
    """A command run once per round in a fresh, empty working folder."""

    name: str
    argv: List[str]
    stdout: Optional[str] = None  # file in the working folder; None: /dev/null
    pinned: bool = False  # on core 0 only (taskset -c 0)
    # Rows the run must have written (checked after the first run), and how to count them.
    expected_rows: int = 0
    count_rows: Optional[Callable[[Path], int]] = None
    # Run before each timed run, in its working folder (a fresh database for a load).
    setup: Optional[Callable[[Path], None]] = None
    seconds: List[float] = field(default_factory=list)
    peak_kib: List[int] = field(default_factory=list)
    failure: str = ""
    rows_found: Optional[int] = None

    def median(self) -> float:
        return statistics.median(self.seconds)

    def peak_mib(self) -> float:
        return max(self.peak_kib) / 1024


def peak_rss_kib(report: str) -> int:
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", report)
    return int(match.group(1)) if match else 0


def run_once(command: Command, work: Path) -> None:
    folder = Path(tempfile.mkdtemp(prefix=command.name + "-", dir=work))
    report = work / (command.name + ".time")
    argv = ["/usr/bin/time", "-v", "-o", str(report), *command.argv]
    if command.pinned:
        argv = ["taskset", "-c", "0", *argv]
    try:
        if command.setup:
            command.setup(folder)
        out = open(folder / command.stdout, "wb") if command.stdout else subprocess.DEVNULL
        try:
            started = time.perf_counter()
            result = subprocess.run(argv, cwd=folder, stdout=out, stderr=subprocess.PIPE)
            elapsed = time.perf_counter() - started
        finally:
            if command.stdout:
                out.close()
        if result.returncode != 0:
            message = result.stderr.decode(errors="replace").strip().splitlines()
            command.failure = f"exit {result.returncode}" + (f": {message[-1]}" if message else "")
            return
        command.seconds.append(elapsed)
        command.peak_kib.append(peak_rss_kib(report.read_text()))
        if command.count_rows and command.rows_found is None:
            command.rows_found = command.count_rows(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        report.unlink(missing_ok=True)


def run_rounds(commands: Dict[str, Command], runs: int, work: Path) -> None:
    """Each round runs every command once, in order; a command that failed is not run again."""
    for round_number in range(1, runs + 1):
        for command in commands.values():
            if command.failure:
                continue
            run_once(command, work)
            shown = command.failure or seconds_text(command.seconds[-1])
            progress(f"round {round_number}/{runs}  {command.name:<24} {shown}")


def csv_rows(name: str, tables: int = 1) -> Callable[[Path], int]:
    """Data rows of CSV files (each with its header) whose values hold no line breaks."""

    def count(folder: Path) -> int:
        files = list(folder.glob(name))
        lines = 0
        for file in files:
            with open(file, "rb") as stream:
                while chunk := stream.read(1 << 24):
                    lines += chunk.count(b"\n")
        return lines - tables

    return count


def sqlite_rows(database: str) -> Callable[[Path], int]:
    """Rows of every table of an SQLite database."""

    def query(folder: Path, sql: str) -> str:
        return subprocess.run(["sqlite3", str(folder / database), sql], capture_output=True,
                              text=True, check=True).stdout

    def count(folder: Path) -> int:
        tables = query(folder, "select name from sqlite_master where type='table'").splitlines()
        return sum(int(query(folder, 'select count(*) from "' + t.replace('"', '""') + '"'))
                   for t in tables)

    return count


class Cluster:
    """A private PostgreSQL server for the loads: started by start(), stopped by stop()."""

    DATABASE = "bench"

    def __init__(self) -> None:
        self.bin: Optional[Path] = None
        self.dir: Optional[Path] = None
        self.problem = ""
        # PostgreSQL refuses to run as root: as root the server belongs to the user nobody.
        self.as_user = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []

    def start(self) -> None:
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not found:
            self.problem = "PostgreSQL is not installed"
            return
        self.bin = Path(found[-1]).parent
        self.dir = Path(tempfile.mkdtemp(prefix="kelpsift-bench-pg-"))
        if self.as_user:
            os.chown(self.dir, 65534, 65534)
        data = self.dir / "data"
        steps = [
            [str(self.bin / "initdb"), "-D", str(data), "-A", "trust", "-U", "kelpsift", "-E",
             "UTF8", "--locale=C"],
            [str(self.bin / "pg_ctl"), "-D", str(data), "-o",
             f"-k '{self.dir}' -c listen_addresses=''", "-l", str(self.dir / "server.log"), "-w",
             "start"],
        ]
        for step in steps:
            result = subprocess.run(self.as_user + step, capture_output=True, text=True)
            if result.returncode != 0:
                self.problem = f"{Path(step[0]).name} failed: {result.stderr.strip()[-200:]}"
                return
        progress(f"PostgreSQL cluster started in {self.dir}")

    def stop(self) -> None:
        if self.dir is None:
            return
        if self.bin is not None and (self.dir / "data" / "postmaster.pid").exists():
            subprocess.run(self.as_user + [str(self.bin / "pg_ctl"), "-D", str(self.dir / "data"),
                                           "-m", "fast", "-w", "stop"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir = None

    def psql(self, database: str = DATABASE) -> List[str]:
        return [str(self.bin / "psql"), "-X", "-q", "-h", str(self.dir), "-U", "kelpsift", "-d",
                database, "-v", "ON_ERROR_STOP=1"]

    def fresh_database(self, create_table: str = "") -> Callable[[Path], None]:
        """A setup that makes the benchmark's database anew, with a table when given."""

        def setup(folder: Path) -> None:
            admin = self.psql("postgres")
            subprocess.run(admin + ["-c", f"DROP DATABASE IF EXISTS {self.DATABASE}", "-c",
                                    f"CREATE DATABASE {self.DATABASE}"], check=True,
                           capture_output=True)
            if create_table:
                subprocess.run(self.psql() + ["-c", create_table], check=True,
                               capture_output=True)

        return setup

    def count_rows(self, table: str) -> Callable[[Path], int]:
        def count(folder: Path) -> int:
            result = subprocess.run(self.psql() + ["-A", "-t", "-c",
                                                   f'SELECT count(*) FROM "{table}"'],
                                    capture_output=True, text=True, check=True)
            return int(result.stdout.strip())

        return count


def shell_quoted(words: List[str]) -> str:
    return " ".join("'" + word.replace("'", "'\\''") + "'" for word in words)


def help_text(kelpsift: Path) -> str:
    result = subprocess.run([str(kelpsift), "-h"], capture_output=True, text=True)
    return result.stdout + result.stderr


def load_commands(k: str, one: Input, cluster: Cluster) -> List[Command]:
    """The rows into PostgreSQL: the -f sql script piped into psql, against the CSV export and
    psql's \\copy of it into a table made beforehand with the types the script declares (the
    generated rows carry no definitions, so every column is text)."""
    if cluster.problem:
        return [Command(name, [], failure=cluster.problem) for name in ("kelpsift_sql_psql",
                                                                        "kelpsift_csv_copy")]
    with tempfile.TemporaryDirectory() as scratch:  # the export's log goes there
        header = subprocess.run([k, "-t", "Sales", str(one.file)], cwd=scratch,
                                capture_output=True, check=True).stdout.split(b"\n", 1)[0]
    columns = ", ".join('"' + name + '" text' for name in header.decode().split(","))
    psql = shell_quoted(cluster.psql())
    script = f"set -o pipefail; {shell_quoted([k, '-f', 'sql', str(one.file)])} | {psql}"
    copy = (f"{shell_quoted([k, str(one.file)])} > f.csv && "
            f"{psql} -c '\\copy t from f.csv csv header'")
    return [
        Command("kelpsift_sql_psql", ["bash", "-c", script], setup=cluster.fresh_database(),
                expected_rows=one.rows, count_rows=cluster.count_rows("Sales")),
        Command("kelpsift_csv_copy", ["bash", "-c", copy],
                setup=cluster.fresh_database(f"CREATE TABLE t ({columns})"),
                expected_rows=one.rows, count_rows=cluster.count_rows("t")),
    ]


def make_commands(kelpsift: Path, inputs: Dict[str, Input], csv_copy: Path,
                  help_says: str, cluster: Cluster, copies: List[Path]) -> Dict[str, Command]:
    k = str(kelpsift)
    one, four, tables, pictures, typed = (
        inputs[n] for n in ("rows", "rows4", "tables", "containers", "typed"))
    select = ["sqlite3", "-csv", "-header", str(one.copy), "select * from t"]
    commands = [
        Command("kelpsift_csv", [k, str(one.file)], "out.csv",
                expected_rows=one.rows, count_rows=csv_rows("out.csv")),
        Command("sqlite3_csv", select, "out.csv",
                expected_rows=one.rows, count_rows=csv_rows("out.csv")),
        Command("kelpsift_csv_core0", [k, str(one.file)], "out.csv", pinned=True),
        Command("sqlite3_csv_core0", select, "out.csv", pinned=True),
        Command("kelpsift_dir", [k, "-o", "out/", str(one.file)],
                expected_rows=one.rows, count_rows=csv_rows("out/*.csv")),
        Command("kelpsift_dir_200_tables", [k, "-o", "out/", str(tables.file)],
                expected_rows=tables.rows, count_rows=csv_rows("out/*.csv", 200)),
        Command("kelpsift_list", [k, "-l", str(one.file)], "tables.txt"),
        Command("kelpsift_csv_4m", [k, str(four.file)], "out.csv",
                expected_rows=four.rows, count_rows=csv_rows("out.csv")),
        Command("kelpsift_sqlite", [k, "-f", "sqlite", "-o", "new.db", str(one.file)],
                expected_rows=one.rows, count_rows=sqlite_rows("new.db")),
        Command("sqlite3_import", ["sqlite3", "new.db", f".import --csv {csv_copy} t"],
                expected_rows=one.rows, count_rows=sqlite_rows("new.db")),
        Command("cat", ["cat", str(one.file)]),
        Command("kelpsift_containers", [k, "-o", "out/", str(pictures.file)],
                expected_rows=pictures.rows, count_rows=csv_rows("out/*.csv")),
        Command("kelpsift_json", [k, "-f", "json", str(one.file)], "out.json"),
        Command("kelpsift_8_inputs", [k, "-o", "out/", *map(str, copies)],
                expected_rows=len(copies) * one.rows,
                count_rows=csv_rows("out/*/*.csv", len(copies))),
        Command("kelpsift_8_runs", ["sh", "-c", 'for f; do "$0" -o "out/$(basename "$f" .fmp12)/" '
                                    '"$f" || exit 1; done', k, *map(str, copies)],
                expected_rows=len(copies) * one.rows,
                count_rows=csv_rows("out/*/*.csv", len(copies))),
    ]
    if "--typed" in help_says:
        # Both sides on the file whose fields carry definitions.
        commands.append(Command("kelpsift_typed", [k, "--typed", str(typed.file)], "out.csv",
                                expected_rows=typed.rows, count_rows=csv_rows("out.csv")))
        commands.append(Command("kelpsift_untyped", [k, str(typed.file)], "out.csv",
                                expected_rows=typed.rows, count_rows=csv_rows("out.csv")))
    if re.search(r"\bsql\b", help_says):
        commands.append(Command("kelpsift_sql", [k, "-f", "sql", str(one.file)], "out.sql"))
        commands.extend(load_commands(k, one, cluster))
    return {command.name: command for command in commands}


# ---- the table ----


@dataclass
class Measure:
    label: str
    today: str
    goal: str
    measured: str
    verdict: str


def rows_label(rows: int) -> str:
    if rows % 1_000_000 == 0:
        return f"{rows // 1_000_000}M"
    if rows % 1000 == 0:
        return f"{rows // 1000}k"
    return str(rows)


def seconds_text(value: float) -> str:
    if value < 0.1:
        return f"{value:.3f} s"
    return f"{value:.2f} s" if value < 100 else f"{value:.0f} s"


def mib_text(mib: float) -> str:
    return f"{mib / 1024:.1f} GiB" if mib >= 1024 else f"{mib:.0f} MiB"


def problem(command: Optional[Command]) -> Optional[str]:
    """Why a command's figures cannot be used, or None."""
    if command is None:
        return "n/a (option not built)"
    if command.failure:
        return f"failed ({command.failure})"
    if not command.seconds:
        return "no run"
    if command.count_rows and command.rows_found != command.expected_rows:
        return f"wrong output: {command.rows_found} rows of {command.expected_rows}"
    return None


def ratio_measure(label: str, today: str, goal: Optional[str], a: Optional[Command],
                  b: Optional[Command]) -> Measure:
    """a's median time over b's; goal as the issue writes it ("0.5", "1.0")."""
    goal_text = f"≤ {goal}×" if goal is not None else "—"
    trouble = problem(a) or problem(b)
    if trouble:
        return Measure(label, today, goal_text, trouble, "—")
    ratio = a.median() / b.median()
    measured = f"{ratio:.2f}× ({seconds_text(a.median())} / {seconds_text(b.median())})"
    verdict = "—" if goal is None else ("met" if ratio <= float(goal) else "missed")
    return Measure(label, today, goal_text, measured, verdict)


def memory_measure(label: str, today: str, command: Command, payload: int = 0) -> Measure:
    limit = MEMORY_GOAL_MIB + payload / MIB
    goal = f"≤ {MEMORY_GOAL_MIB} MiB"
    if payload:
        goal += f" + the largest single payload ({mib_text(payload / MIB)})"
    trouble = problem(command)
    if trouble:
        return Measure(label, today, goal, trouble, "—")
    peak = command.peak_mib()
    return Measure(label, today, goal, mib_text(peak), "met" if peak <= limit else "missed")


def make_table(commands: Dict[str, Command], inputs: Dict[str, Input]) -> List[Measure]:
    c = commands.get
    one = rows_label(inputs["rows"].rows)
    four = rows_label(inputs["rows4"].rows)
    return [
        ratio_measure(f"CSV to standard output, {one} rows × 11 columns, vs `sqlite3 -csv` of "
                      "the same rows", "0.59–0.76×", "0.35", c("kelpsift_csv"), c("sqlite3_csv")),
        ratio_measure("the same on one core (`taskset -c 0` on both)", "1.03×", "0.8",
                      c("kelpsift_csv_core0"), c("sqlite3_csv_core0")),
        ratio_measure(f"{one} rows in 200 tables vs 1 table, `-o DIR/`", "1.25–1.39×", "1.15",
                      c("kelpsift_dir_200_tables"), c("kelpsift_dir")),
        ratio_measure("`-l` vs the CSV export of the same file", "0.32×", "0.1",
                      c("kelpsift_list"), c("kelpsift_csv")),
        ratio_measure(f"{four} rows vs {one} rows (CSV to standard output)", "3.5–4.3×", "4.2",
                      c("kelpsift_csv_4m"), c("kelpsift_csv")),
        ratio_measure("`-f sqlite` vs `sqlite3 .import --csv` of the same CSV", "0.76–0.78×", "0.6",
                      c("kelpsift_sqlite"), c("sqlite3_import")),
        memory_measure(f"peak resident memory, {one} rows", "21 MiB", c("kelpsift_csv")),
        memory_measure(f"peak resident memory, {four} rows", "24 MiB", c("kelpsift_csv_4m")),
        memory_measure("peak resident memory, 200 tables", "15 MiB",
                       c("kelpsift_dir_200_tables")),
        memory_measure("with container payloads: peak memory", "—", c("kelpsift_containers"),
                       inputs["containers"].largest_payload),
        ratio_measure("`--typed` CSV vs untyped, on a file of numbers, dates and timestamps "
                      "with their definitions", "—", "1.1", c("kelpsift_typed"),
                      c("kelpsift_untyped")),
        ratio_measure("`-f sql` vs the CSV export", "—", "1.5", c("kelpsift_sql"),
                      c("kelpsift_csv")),
        ratio_measure("`-f sql` piped into `psql` vs the CSV export + `\\copy` (private cluster)",
                      "≈ 10×", "1.3", c("kelpsift_sql_psql"), c("kelpsift_csv_copy")),
        ratio_measure("JSON vs CSV to standard output", "—", "1.2", c("kelpsift_json"),
                      c("kelpsift_csv")),
        ratio_measure("CSV export vs `cat FILE > /dev/null` (the floor: reading the file at all)",
                      "88×", "30", c("kelpsift_csv"), c("cat")),
        ratio_measure(f"8 copies of the {one}-row file in one run (`-o DIR/`) vs 8 runs one after "
                      "another", "—", "0.4", c("kelpsift_8_inputs"), c("kelpsift_8_runs")),
    ]


def format_table(measures: List[Measure]) -> str:
    header = ["measure", "today", "goal", "measured", "met / missed"]
    rows = [[m.label, m.today, m.goal, m.measured, m.verdict] for m in measures]
    widths = [max(len(row[i]) for row in rows + [header]) for i in range(len(header))]

    def line(cells: List[str]) -> str:
        return "| " + " | ".join(cell.ljust(width) for cell, width in zip(cells, widths)) + " |"

    return "\n".join([line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
                     + [line(row) for row in rows])


# ---- the run ----


def progress(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


def build(build_dir: Path, jobs: int) -> None:
    progress(f"building kelpsift and make_bench_db (Release) in {build_dir}")
    subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                    "-DKELPSIFT_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "-j", str(jobs), "--target", "kelpsift",
                    "make_bench_db"], check=True, stdout=subprocess.DEVNULL)


def commit_name() -> str:
    result = subprocess.run(["git", "-C", str(REPO), "describe", "--always", "--dirty"],
                            capture_output=True, text=True)
    return result.stdout.strip() or "unknown"


def cpu_model() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def heading(arguments: argparse.Namespace) -> List[str]:
    """What the table was measured on; taken before the runs."""
    now = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    return [
        f"kelpsift bench-compare: {now}, commit {commit_name()}",
        f"nproc {len(os.sched_getaffinity(0))} ({cpu_model()}), {arguments.runs} runs per "
        f"command (medians; peak memory: the highest run), scale {arguments.scale:g}",
    ]


def load_average() -> str:
    return f"{os.getloadavg()[0]:.1f}"


def write_results(path: Path, lines: List[str], table: str) -> None:
    path.write_text(
        "# bench-compare results\n\n"
        "Written by `make bench-compare BENCH_ARGS=\"--results bench/RESULTS.md\"` (the README's\n"
        "Benchmarks section says what each row runs). \"today\" is the figure the issue gave;\n"
        "\"measured\" is this run: the ratio of the median times, with both medians, or the peak\n"
        "resident memory. Rerun it after a change to kelpsift and commit the new table.\n\n"
        + "\n".join(f"- {line}" for line in lines) + "\n\n" + table + "\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5, help="runs per command (default 5)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="factor on every row count, e.g. 0.1 for a quick run (default 1)")
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2),
                        help="build jobs (default: at most 8)")
    parser.add_argument("--no-build", action="store_true", help="use the tree as it is built")
    parser.add_argument("--results", type=Path, help="also write the table to this Markdown file")
    arguments = parser.parse_args()
    # A stop from outside still removes the outputs (and ends the command being timed).
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    if arguments.runs < 1 or arguments.scale <= 0:
        parser.error("--runs takes 1 or more, --scale a positive factor")

    build_dir = arguments.build_dir.resolve()
    if not arguments.no_build:
        build(build_dir, arguments.jobs)
    kelpsift = build_dir / "kelpsift"
    inputs = make_inputs(arguments.scale)
    sources = sources_digest()
    for entry in inputs.values():
        prepare_input(entry, build_dir / "make_bench_db", build_dir / "bench-inputs", sources)

    lines = heading(arguments)
    load_at_start = load_average()
    work = Path(tempfile.mkdtemp(prefix="bench-compare-", dir=build_dir))
    cluster = Cluster()
    try:
        cluster.start()
        # The CSV that sqlite3 imports: kelpsift's own export of the same rows.
        csv_copy = work / "rows.csv"
        with open(csv_copy, "wb") as out:
            subprocess.run([str(kelpsift), str(inputs["rows"].file)], cwd=work, stdout=out,
                           check=True)
        # Eight copies of the 1M-row file, to be exported in one run and in eight.
        copies = [work / f"c{i}.fmp12" for i in range(1, 9)]
        for copy in copies:
            shutil.copyfile(inputs["rows"].file, copy)
        commands = make_commands(kelpsift, inputs, csv_copy, help_text(kelpsift), cluster, copies)
        run_rounds(commands, arguments.runs, work)
    finally:
        cluster.stop()
        shutil.rmtree(work, ignore_errors=True)

    lines.append(f"1-minute load average {load_at_start} at the start, {load_average()} at the "
                 "end (the machine is shared; this run adds about 1)")
    table = format_table(make_table(commands, inputs))
    print("\n".join(lines) + "\n\n" + table)
    if arguments.results:
        write_results(arguments.results, lines, table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
