#!/usr/bin/env python3
"""Runs kestrin's benchmarks, the software-GL peer (one and all threads) and the callgrind
instruction count of a demo frame from one build folder, and prints one table; then the browser
build's frame pacing in headless Chromium, and the renderer explorer's frame there against the
same frame natively.

Usage: bench.py [build-dir] [--quick] [--repetitions N] [--min-time S] [--max-instructions N]

Every time is the median wall-clock time per frame over the repetitions of one run. Ratios are
kestrin's time over the other's, so below 1 means kestrin is faster. The floor is a memset of the
surface and depth bytes at the same size, once per layer the scene draws.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

# (benchmark name, label, floor benchmark, layers the floor is counted for)
SCENES = [
    ("clear/320x240", "clear 320x240", "memset/320x240", 1),
    ("clear/1920x1080", "clear 1920x1080", "memset/1920x1080", 1),
    ("memset/320x240", "memset 320x240 (floor)", None, 1),
    ("memset/1920x1080", "memset 1920x1080 (floor)", None, 1),
    ("demo_frame", "demo-frame 320x240", "memset/320x240", 1),
    ("torus/flat", "torus flat", "memset/320x240", 1),
    ("torus/gouraud", "torus gouraud", "memset/320x240", 1),
    ("torus/wireframe", "torus wireframe", "memset/320x240", 1),
    ("fill/back_to_front/320x240", "fill back-to-front 320x240", "memset/320x240", 8),
    ("fill/front_to_back/320x240", "fill front-to-back 320x240", "memset/320x240", 8),
    ("fill/back_to_front/1920x1080", "fill back-to-front 1920x1080", "memset/1920x1080", 8),
    ("fill/front_to_back/1920x1080", "fill front-to-back 1920x1080", "memset/1920x1080", 8),
    ("blend/alpha128/320x240", "blend alpha 128 320x240", "memset/320x240", 8),
    ("blend/additive200/320x240", "blend additive 200 320x240", "memset/320x240", 8),
    ("blend/alpha128/1920x1080", "blend alpha 128 1920x1080", "memset/1920x1080", 8),
    ("blend/additive200/1920x1080", "blend additive 200 1920x1080", "memset/1920x1080", 8),
]

CALLGRIND_FRAMES = 100
# The most instructions one demo frame may take under callgrind: the bench table's goal, and the
# limit the bench.instructions test holds every build to (check_instructions.py).
INSTRUCTION_BUDGET = 200_000


class BenchError(Exception):
    """A failure that ends the run with a message and exit status 1."""


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="scripts/bench",
        description="Run kestrin's benchmarks beside a software-GL peer and print one table.")
    parser.add_argument("build_dir", nargs="?", default=None,
                        help="a configured CMake build folder (default: build/release of the "
                             "repository)")
    parser.add_argument("--quick", action="store_true",
                        help="about one iteration per benchmark: shows that everything runs")
    parser.add_argument("--repetitions", type=int, default=5,
                        help="repetitions per benchmark; the table shows their median (default 5)")
    parser.add_argument("--min-time", type=float, default=0.25,
                        help="minimum seconds per repetition (default 0.25)")
    parser.add_argument("--max-instructions", type=int, default=None,
                        help="exit with status 3 when a demo frame takes more instructions")
    args = parser.parse_args(argv)
    if args.repetitions < 1:
        parser.error("--repetitions must be at least 1")
    if args.min_time <= 0:
        parser.error("--min-time must be above 0")
    if args.max_instructions is not None and args.max_instructions < 1:
        parser.error("--max-instructions must be at least 1")
    return args


def read_cache(build_dir):
    cache_path = os.path.join(build_dir, "CMakeCache.txt")
    if not os.path.isfile(cache_path):
        raise BenchError(f"{build_dir} is not a configured build folder (no CMakeCache.txt); "
                         f"configure one first (cmake --preset release), or run make bench")
    cache = {}
    with open(cache_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^([A-Za-z0-9_.-]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                cache[m.group(1)] = m.group(2)
    return cache


def is_on(value):
    return value is not None and value.upper() in ("1", "ON", "YES", "TRUE", "Y")


def build(build_dir, cache):
    if not is_on(cache.get("KESTRIN_BUILD_BENCH")):
        raise BenchError(f"benchmarks are not configured in {build_dir} (KESTRIN_BUILD_BENCH is "
                         f"off); use a release build, e.g. build/release")
    benchmark_dir = cache.get("benchmark_DIR", "")
    if not benchmark_dir or benchmark_dir.endswith("NOTFOUND"):
        raise BenchError(f"Google Benchmark was not found when {build_dir} was configured; "
                         f"install it (scripts/setup bench) and configure again, or run make bench")
    targets = ["kestrin_bench", "kestrin_frame_count", "kestrin_sleep_floor"]
    if is_on(cache.get("KESTRIN_BUILD_QT", "ON")):
        targets.append("kestrin")  # the real program, for the running-program row
    peer = is_on(cache.get("OSMESA_FOUND"))
    if peer:
        targets.append("osmesa_bench")
    result = subprocess.run(["cmake", "--build", build_dir, "--target", *targets],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stdout[-4000:])
        raise BenchError("building the benchmarks failed")
    return peer


def run_benchmark(program, out_path, args, env=None, label="", extra=(), quiet=False, cpu=None):
    command = [program, f"--benchmark_out={out_path}", "--benchmark_out_format=json", *extra]
    if args.quick:
        command.append("--quick")
    else:
        command += [f"--benchmark_repetitions={args.repetitions}",
                    "--benchmark_report_aggregates_only=true",
                    f"--benchmark_min_time={args.min_time}"]
    if not quiet:
        print(f"bench: running {label or os.path.basename(program)} ...", file=sys.stderr,
              flush=True)
    pin = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=env, preexec_fn=pin)
    report = None
    if os.path.isfile(out_path):
        with open(out_path, encoding="utf-8") as f:
            try:
                report = json.load(f)
            except json.JSONDecodeError:
                report = None
    # A benchmark that fails its picture check is listed in the report and shown in the table;
    # any other failure ends the run here.
    failed_inside = report is not None and any(
        e.get("error_occurred") for e in report.get("benchmarks", []))
    if report is None or (result.returncode != 0 and not failed_inside):
        sys.stderr.write(result.stdout[-4000:])
        raise BenchError(f"{label or program} failed (exit status {result.returncode})")
    return report


def medians(report):
    """Median real time per frame (seconds), counters and variation of each benchmark."""
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    found = {}
    for entry in report.get("benchmarks", []):
        name = entry.get("run_name", entry["name"])
        name = re.sub(r"/real_time$", "", name)
        if entry.get("error_occurred"):
            found[name] = {"error": entry.get("error_message", "failed")}
            continue
        kind = entry.get("aggregate_name") if entry.get("run_type") == "aggregate" else "single"
        record = found.setdefault(name, {})
        if kind in ("median", "single"):
            record["time"] = entry["real_time"] * scale[entry.get("time_unit", "ns")]
            record["px"] = entry.get("px")
            record["reps"] = entry.get("repetitions", 1)
        elif kind == "cv":
            record["cv"] = entry["real_time"]  # a fraction
    return found


def gl_renderer(program, env):
    """The GL implementation the peer reports, from a run of its quickest benchmark."""
    with tempfile.TemporaryDirectory() as tmp:
        out_path = os.path.join(tmp, "probe.json")
        subprocess.run([program, "--benchmark_filter=^demo_frame", "--quick",
                        f"--benchmark_out={out_path}", "--benchmark_out_format=json"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        try:
            with open(out_path, encoding="utf-8") as f:
                return json.load(f).get("context", {}).get("gl_renderer", "unknown GL")
        except (OSError, json.JSONDecodeError):
            return "unknown GL"


def exact_pattern(name):
    """name as a benchmark filter matches it literally (the filter is a POSIX extended regular
    expression, in which Python's re.escape of "-" is an error)."""
    return re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", name)


def listed_benchmarks(program, env):
    """The names a benchmark program registers, without the /real_time suffix."""
    result = subprocess.run([program, "--benchmark_list_tests=true"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, env=env)
    if result.returncode != 0:
        raise BenchError(f"{program} could not list its benchmarks "
                         f"(exit status {result.returncode})")
    return {re.sub(r"/real_time$", "", line.strip()) for line in result.stdout.splitlines()
            if line.strip()}


def run_interleaved(runs, args, tmp):
    """Runs every scene of SCENES once per repetition in each of runs = [(program, env, label,
    pinned)] that has it, taking turns scene by scene: kestrin's and the peer's figures for one
    scene are measured within a second of each other. On a shared host each CPU's speed comes and
    goes on its own (the same benchmark takes 0.9 ms on one and 1.7 ms on another at the same
    moment), so the pinned runs of one scene also share one CPU, a different one for each scene
    and repetition in turn; a run with threads of its own (the peer's default threads) is not
    pinned. Returns one medians()-style dict per run: the median over the repetitions of each
    benchmark's time, and their variation."""
    if args.quick:
        return [medians(run_benchmark(program, os.path.join(tmp, f"run{k}.json"), args, env,
                                      label, ["--benchmark_filter=-@"]))
                for k, (program, env, label, _) in enumerate(runs)]
    once = argparse.Namespace(**vars(args))
    once.repetitions = 1
    listed = [listed_benchmarks(program, env) for program, env, _, _ in runs]
    cpus = sorted(os.sched_getaffinity(0))
    turn = 0
    times = [{} for _ in runs]
    found = [{} for _ in runs]
    for repetition in range(args.repetitions):
        print(f"bench: scenes, kestrin and the peer taking turns ({repetition + 1} of "
              f"{args.repetitions}) ...", file=sys.stderr, flush=True)
        for scene, _, _, _ in SCENES:
            cpu = cpus[turn % len(cpus)]
            turn += 1
            for k, (program, env, label, pinned) in enumerate(runs):
                if scene not in listed[k]:
                    continue
                only = f"--benchmark_filter=^{exact_pattern(scene)}(/real_time)?$"
                report = run_benchmark(program, os.path.join(tmp, f"run{k}.json"), once, env,
                                       "", [only], quiet=True, cpu=cpu if pinned else None)
                for name, record in medians(report).items():
                    if "error" in record:
                        found[k][name] = record
                    elif name not in found[k] or "error" not in found[k][name]:
                        found[k][name] = {"px": record.get("px")}
                        times[k].setdefault(name, []).append(record["time"])
    for k in range(len(runs)):
        for name, values in times[k].items():
            record = found[k][name]
            if "error" in record:
                continue
            mean = sum(values) / len(values)
            record["time"] = statistics.median(values)
            record["values"] = values
            record["reps"] = len(values)
            if len(values) > 1 and mean > 0:
                record["cv"] = statistics.stdev(values) / mean
    return found


def callgrind_instructions(build_dir, tmp, frames):
    """Instructions per demo frame under callgrind, or (None, reason)."""
    if shutil.which("valgrind") is None:
        return None, "valgrind not installed"
    program = os.path.join(build_dir, "bench", "kestrin_frame_count")
    out_file = os.path.join(tmp, "callgrind.out")
    print("bench: counting instructions under callgrind ...", file=sys.stderr, flush=True)
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--collect-atstart=no",
         "--toggle-collect=kestrin_demo_frames", f"--callgrind-out-file={out_file}",
         program, str(frames)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0 or not os.path.isfile(out_file):
        sys.stderr.write(result.stdout[-4000:])
        raise BenchError(f"kestrin_frame_count under callgrind failed "
                         f"(exit status {result.returncode})")
    total = None
    with open(out_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"^(?:totals|summary):\s+(\d+)", line)
            if m:
                total = int(m.group(1))
    if not total:
        raise BenchError("callgrind counted no instructions inside kestrin_demo_frames")
    return total / frames, None


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def compiler_version(compiler):
    try:
        result = subprocess.run([compiler, "--version"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, timeout=10)
        first = result.stdout.splitlines()[0].strip() if result.stdout else ""
        return first or os.path.basename(compiler)
    except (OSError, subprocess.SubprocessError):
        return os.path.basename(compiler)


def fmt_time(seconds):
    if seconds is None:
        return "-"
    us = seconds * 1e6
    return f"{us:.0f}" if us >= 1000 else f"{us:.1f}" if us >= 10 else f"{us:.2f}"


def fmt_rate(record):
    if not record or record.get("time") is None or not record.get("px"):
        return "-"
    return f"{record['px'] / record['time'] / 1e6:.0f}"


def fmt_ratio(value):
    return "-" if value is None else f"{value:.2f}"


def ratio(a, b, layers=1):
    """a's time over b's (times layers). Where both were measured in the same repetitions, the
    median over the repetitions of the ratio within each, whose two figures were taken close
    together; a slow spell of the host then falls on both sides of one ratio."""
    if not a or not b or a.get("time") is None or b.get("time") is None:
        return None
    pairs = list(zip(a.get("values", ()), b.get("values", ())))
    if pairs and len(pairs) == len(a["values"]) == len(b["values"]):
        return statistics.median(x / (y * layers) for x, y in pairs)
    return a["time"] / (b["time"] * layers)


def error_of(record):
    return record.get("error") if record else None


def print_table(ours, peer1, peerN, peer_note, instructions, instr_note, frames, context):
    headers = ["scene", "kestrin us", "Mpx/s", "cv%", "gl-1t us", "Mpx/s", "gl-Nt us",
               "Mpx/s", "k/gl-1t", "k/gl-Nt", "k/floor"]
    rows = []
    errors = []
    for name, label, floor, layers in SCENES:
        k = ours.get(name)
        p1 = peer1.get(name) if peer1 else None
        pn = peerN.get(name) if peerN else None
        for who, record in (("kestrin", k), ("gl-1t", p1), ("gl-Nt", pn)):
            if error_of(record):
                errors.append(f"{label} ({who}): {error_of(record)}")
        cv = k.get("cv") if k else None
        rows.append([
            label,
            fmt_time(k.get("time") if k else None), fmt_rate(k),
            "-" if cv is None else f"{cv * 100:.1f}",
            fmt_time(p1.get("time") if p1 else None), fmt_rate(p1),
            fmt_time(pn.get("time") if pn else None), fmt_rate(pn),
            fmt_ratio(ratio(k, p1)), fmt_ratio(ratio(k, pn)),
            fmt_ratio(ratio(k, ours.get(floor), layers) if floor else None),
        ])
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]

    def line(cells):
        return "  ".join(str(c).ljust(widths[0]) if i == 0 else str(c).rjust(widths[i])
                         for i, c in enumerate(cells))

    print(f"machine: {context['cpu']}, {context['cpus']} CPUs; {context['build']}")
    print(f"peer:    {peer_note}")
    print(f"timing:  {context['timing']}")
    if context.get("load"):
        print(f"load:    {context['load']}")
    print()
    print(line(headers))
    print(line(["-" * w for w in widths]))
    for r in rows:
        print(line(r))
    print()
    print("us = median wall-clock microseconds per frame; Mpx/s = surface pixels per frame, every")
    print("layer counted, per second; cv% = variation of kestrin's repetitions; k/x = kestrin's")
    print("time over x's (below 1: kestrin faster), the median over the repetitions of the ratio")
    print("within each (kestrin and gl-1t ran each scene back to back on one CPU); floor = memset")
    print("of the surface and depth bytes at that size, once per layer; gl = Mesa llvmpipe through")
    print("OSMesa, 1t one thread, Nt its default threads.")
    print()
    if instructions is not None:
        print(f"callgrind: {instructions:,.0f} instructions per demo frame "
              f"(mean of {frames} frames)")
    else:
        print(f"callgrind: not measured ({instr_note})")
    for e in errors:
        print(f"FAILED: {e}")
    return errors


# Scenes held to a ratio of kestrin's time over llvmpipe's on one thread: (benchmark, label, limit).
PEER_RATIO_GOALS = [
    ("torus/gouraud", "torus gouraud / llvmpipe 1 thread", 0.4),
    ("blend/alpha128/320x240", "blend alpha 128 320x240 / llvmpipe 1t", 0.5),
    ("blend/additive200/320x240", "blend additive 200 320x240 / llvmpipe 1t", 0.5),
    ("blend/alpha128/1920x1080", "blend alpha 128 1920x1080 / llvmpipe 1t", 0.5),
    ("blend/additive200/1920x1080", "blend additive 200 1920x1080 / llvmpipe 1t", 0.5),
]


def peer_ratio_goals(ours, peer1):
    """(label, value or None, limit) of each PEER_RATIO_GOALS scene."""
    return [(label, ratio(ours.get(name), peer1.get(name) if peer1 else None), limit)
            for name, label, limit in PEER_RATIO_GOALS]


FORM_ROUNDS = 12  # rounds of the fast-form twins
# Within a round, each twin's short repetitions, the two twins' taking turns in random order. A
# CPU of this host changes speed within a second; turns of a few tens of milliseconds let both
# twins see the same speeds, where one 0.1 s run each left a round's ratio 5-10 % to chance.
FORM_TURNS = 8
FORM_TURN_SECONDS = 0.03


def fast_form_trials(program, tmp, args):
    """Every fast form's twins ("<scene>@with:<form>", "<scene>@without:<form>"), round after
    round: in each round every pair of twins runs in a process of its own, pinned to one CPU (a
    different one for each pair in turn), FORM_TURNS short repetitions each, the twins' taking
    turns in an order the program draws at random; a twin's figure for the round is the median
    of its repetitions. {form: {scene: {"with": {round: seconds}, "without": {...}}}}."""
    rounds = 1 if args.quick else FORM_ROUNDS
    names = listed_benchmarks(program, None)
    pairs = sorted({m.groups() for m in (re.match(r"^(.*)@with:(.*)$", n) for n in names) if m})
    cpus = sorted(os.sched_getaffinity(0))
    out_path = os.path.join(tmp, "forms.json")
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    trials = {}
    turn = 0
    for round_index in range(rounds):
        print(f"bench: the fast forms with and without, pair by pair ({round_index + 1} of "
              f"{rounds}) ...", file=sys.stderr, flush=True)
        for scene, form in pairs:
            twins = f"^{exact_pattern(scene)}@(with|without):{exact_pattern(form)}(/real_time)?$"
            command = [program, f"--benchmark_filter={twins}", f"--benchmark_out={out_path}",
                       "--benchmark_out_format=json",
                       "--benchmark_enable_random_interleaving=true"]
            if args.quick:
                command.append("--quick")
            else:
                command += [f"--benchmark_repetitions={FORM_TURNS}",
                            f"--benchmark_min_time={FORM_TURN_SECONDS:g}"]
            cpu = cpus[turn % len(cpus)]
            turn += 1
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
            try:
                with open(out_path, encoding="utf-8") as f:
                    report = json.load(f)
            except (OSError, json.JSONDecodeError):
                report = None
            if result.returncode != 0 or report is None:
                sys.stderr.write(result.stdout[-4000:])
                raise BenchError(f"the fast-form trial of {form} on {scene} failed "
                                 f"(exit status {result.returncode})")
            turns = {"with": [], "without": []}
            for entry in report.get("benchmarks", []):
                if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
                    continue
                name = re.sub(r"/real_time$", "", entry.get("run_name", entry["name"]))
                m = re.match(r"^(.*)@(with|without):(.*)$", name)
                if m:
                    # CPU time: on a shared machine the wall clock also counts time descheduled.
                    turns[m.group(2)].append(entry["cpu_time"] *
                                             scale[entry.get("time_unit", "ns")])
            times = trials.setdefault(form, {}).setdefault(scene, {"with": {}, "without": {}})
            for twin, values in turns.items():
                if values:
                    times[twin][round_index] = statistics.median(values)
    return trials


def quartiles(values):
    """(first quartile, median, third quartile) of values."""
    ordered = sorted(values)

    def at(share):
        position = share * (len(ordered) - 1)
        low = int(position)
        high = min(low + 1, len(ordered) - 1)
        return ordered[low] + (ordered[high] - ordered[low]) * (position - low)
    return at(0.25), at(0.5), at(0.75)


def judge_forms(trials):
    """{form: (verdict, [(scene, with quartiles, without quartiles, ratio quartiles, outcome)])}.
    The twins of one round took turns on one CPU, so each round gives one ratio, the time
    without the form over the time with it, and the load of that moment falls on both. A scene
    is won when the ratio's first quartile is above 1 (the form was faster in at least three
    rounds of four, beyond the spread of the rounds), lost when its third quartile is below 1,
    else even. A form pays when it wins a scene of its own and loses none."""
    judged = {}
    for form, scenes in trials.items():
        rows = []
        for scene, times in scenes.items():
            rounds = sorted(set(times["with"]) & set(times["without"]))
            if not rounds:
                continue
            ratios = [times["without"][k] / times["with"][k] for k in rounds]
            w = quartiles(list(times["with"].values()))
            wo = quartiles(list(times["without"].values()))
            q = quartiles(ratios)
            outcome = "won" if q[0] > 1.0 else "lost" if q[2] < 1.0 else "even"
            rows.append((scene, w, wo, q, outcome))
        outcomes = {row[4] for row in rows}
        verdict = "pays" if "won" in outcomes and "lost" not in outcomes else "does not pay"
        judged[form] = (verdict, rows)
    return judged


def print_fast_forms(trials, quick):
    print()
    if quick:
        print("fast forms: one repetition each in quick mode, not judged")
        return None
    judged = judge_forms(trials)
    print(f"fast forms, each with and without on one CPU, {FORM_TURNS} turns each a round in random"
          f" order, {FORM_ROUNDS} rounds: CPU time per frame in us, median and quartiles over the"
          " rounds; gain = median over the rounds of without / with, quartiles in brackets:")
    for form, (verdict, rows) in judged.items():
        print(f"  {form}: {verdict}")
        for scene, w, wo, q, outcome in rows:
            print(f"    {scene:<30} with {w[1] * 1e6:9.1f} [{w[0] * 1e6:.1f}..{w[2] * 1e6:.1f}]"
                  f"  without {wo[1] * 1e6:9.1f} [{wo[0] * 1e6:.1f}..{wo[2] * 1e6:.1f}]"
                  f"  gain {(q[1] - 1) * 100:+6.1f} % [{(q[0] - 1) * 100:+.1f}..{(q[2] - 1) * 100:+.1f}]"
                  f"  {outcome}")
    return judged


RUNNING_CPU_GOAL = 2.5  # percent of one core
RUNNING_SECONDS = 10.0
# Xvfb and sway runs taken in turn; each row and the gap between them are medians over
# the pairs, since one 10 s run on a shared machine swings by half a point.
RUNNING_PAIRS = 3


RUNNING_ON = {"x11": "Xvfb", "sway": "headless sway"}


def running_program(build_dir, quick, on="x11"):
    """The real program's CPU and pacing under Xvfb, or (on="sway") as a Wayland client of
    headless sway (bench/running_program.py), or (None, why)."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "running_program.py")
    seconds = 2.0 if quick else RUNNING_SECONDS
    print(f"bench: running the program under {RUNNING_ON[on]} ...", file=sys.stderr, flush=True)
    result = subprocess.run([sys.executable, script, build_dir, "--seconds", str(seconds),
                             "--json", "--on", on], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        reason = result.stderr.strip().splitlines()
        return None, reason[-1] if reason else f"exit status {result.returncode}"
    return json.loads(result.stdout), None


def median_run(runs):
    """One row from several runs of the same program: each figure the median over the runs,
    the title that of the run with the median frame count; with the CPU share's range."""
    if not runs:
        return None
    row = dict(runs[0])
    for key, value in runs[0].items():
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            values = [run[key] for run in runs if run.get(key) is not None]
            row[key] = statistics.median(values) if values else None
    by_title = sorted(runs, key=lambda run: run.get("title_fps") or 0)
    row["title"] = by_title[len(by_title) // 2]["title"]
    row["runs"] = len(runs)
    row["cpu_range"] = (min(run["cpu_percent"] for run in runs),
                        max(run["cpu_percent"] for run in runs))
    return row


def running_program_pairs(build_dir, quick):
    """The program under Xvfb and under headless sway, in turn, RUNNING_PAIRS times (once in
    quick mode): (x11 row, its note, sway row, its note, sway's gap above the sleep floor over
    Xvfb's in each pair)."""
    x11_runs, sway_runs, gaps = [], [], []
    x11_note = sway_note = None
    for _ in range(1 if quick else RUNNING_PAIRS):
        x11, x11_note = running_program(build_dir, quick)
        if x11 is None:
            break
        x11_runs.append(x11)
        sway, sway_note = running_program(build_dir, quick, "sway")
        if sway is None:
            continue
        sway_runs.append(sway)
        if above_floor(x11) is not None and above_floor(sway) is not None:
            gaps.append(above_floor(sway) - above_floor(x11))
    x11_row = median_run(x11_runs)
    sway_row = median_run(sway_runs)
    return (x11_row, None if x11_row else x11_note, sway_row,
            None if sway_row else (sway_note or x11_note), gaps)


def above_floor(running):
    """Points of one core the program uses above what 1 ms sleeps alone take, or None."""
    if running is None or running.get("sleep_floor_percent") is None:
        return None
    return running["cpu_percent"] - running["sleep_floor_percent"]


def print_running_program(running, note, on="x11", x11=None, gaps=()):
    """One row; on sway, also how far its share above the sleep floor is from X11's row."""
    if on == "x11":
        print()
    if running is None:
        print(f"running program ({RUNNING_ON[on]}): not measured ({note})")
        return
    floor = running.get("sleep_floor_percent")
    floor_text = ("not measured" if floor is None else
                  f"{floor:.2f} %, the program {running['cpu_percent'] - floor:.2f} points above")
    wakeups = running.get("wakeups_per_second")
    wakeup_text = "" if wakeups is None else (
        f"; {wakeups:.0f} thread wake-ups a second "
        f"({running.get('other_thread_wakeups_per_second', 0):.0f} outside the main thread)")
    runs = running.get("runs", 1)
    spread = ""
    if runs > 1:
        spread = (f" [{running['cpu_range'][0]:.2f}..{running['cpu_range'][1]:.2f}], median of "
                  f"{runs} runs")
    print(f"running program ({running['seconds']:.0f} s under {RUNNING_ON[on]}): CPU "
          f"{running['cpu_percent']:.2f} % of one core{spread} (user {running['user_percent']:.2f}, "
          f"system {running['system_percent']:.2f}); 1 ms sleeps alone take {floor_text}; "
          f"{running['presents']} presents, interval median {running['interval_median_ms']:.2f}"
          f" ms, p99 {running['interval_p99_ms']:.2f} ms; title '{running['title']}'"
          f"{wakeup_text}")
    if on != "x11" and gaps:
        print(f"  above the sleep floor: {above_floor(running):.2f} points under "
              f"{RUNNING_ON[on]}, {above_floor(x11):.2f} under Xvfb; the gap in each pair taken "
              f"in turn: {', '.join(f'{gap:+.2f}' for gap in gaps)}, median "
              f"{statistics.median(gaps):+.2f}")


def running_program_goals(running, gaps=()):
    """(label, value or None, low or None, high) for the running program's goals; gaps: sway's
    share above the sleep floor over Xvfb's, one a pair."""
    get = (lambda key: running.get(key)) if running else (lambda key: None)
    return [("running program CPU, % of one core", get("cpu_percent"), None, RUNNING_CPU_GOAL),
            ("frame interval median, ms", get("interval_median_ms"), 16.0, 17.0),
            ("frame interval p99, ms", get("interval_p99_ms"), None, 17.5),
            ("title frame count", get("title_fps"), 60, 64),
            ("sway above the sleep floor, points over Xvfb",
             statistics.median(gaps) if gaps else None, None, 1.0)]


def print_goals(ours, peer1, peerN, instructions, running, judged_forms, gaps=()):
    def check(label, value, limit, at_least=False):
        if value is None:
            verdict, shown = "n/a", "-"
        else:
            met = value >= limit if at_least else value <= limit
            verdict, shown = ("met" if met else "MISSED"), f"{value:.2f}"
        sign = ">=" if at_least else "<="
        print(f"  {label:<46} {shown:>8}  {sign} {limit:<6g} {verdict}")

    def throughput_ratio(name):
        k, p = ours.get(name), peer1.get(name) if peer1 else None
        r = ratio(k, p)
        return None if r is None else 1.0 / r

    print()
    print("goals (value, target, verdict):")
    check("clear 320x240 / memset", ratio(ours.get("clear/320x240"),
                                           ours.get("memset/320x240")), 1.3)
    check("clear 1920x1080 / memset", ratio(ours.get("clear/1920x1080"),
                                             ours.get("memset/1920x1080")), 1.3)
    check("demo-frame / llvmpipe 1 thread", ratio(ours.get("demo_frame"),
                                                   peer1.get("demo_frame") if peer1 else None), 0.3)
    check("demo-frame / llvmpipe default threads",
          ratio(ours.get("demo_frame"), peerN.get("demo_frame") if peerN else None), 0.1)
    check("demo-frame / memset 320x240", ratio(ours.get("demo_frame"),
                                                ours.get("memset/320x240")), 3.0)
    check("torus flat / llvmpipe 1 thread", ratio(ours.get("torus/flat"),
                                                   peer1.get("torus/flat") if peer1 else None), 0.3)
    check("fill back-to-front 1080p Mpx/s, x llvmpipe 1t",
          throughput_ratio("fill/back_to_front/1920x1080"), 2.0, at_least=True)
    check("fill front-to-back 1080p Mpx/s, x llvmpipe 1t",
          throughput_ratio("fill/front_to_back/1920x1080"), 2.0, at_least=True)
    for label, value, limit in peer_ratio_goals(ours, peer1):
        check(label, value, limit)
    for label, value, low, high in running_program_goals(running, gaps):
        if low is None:
            check(label, value, high)
        elif value is None:
            print(f"  {label:<46} {'-':>8}  in {low:g}..{high:g} n/a")
        else:
            verdict = "met" if low <= value <= high else "MISSED"
            print(f"  {label:<46} {value:>8.2f}  in {low:g}..{high:<3g} {verdict}")
    value = None if instructions is None else instructions / 1000.0
    check("callgrind instructions per demo frame, thousands", value, INSTRUCTION_BUDGET / 1000.0)
    if judged_forms:
        paying = sum(1 for verdict, _ in judged_forms.values() if verdict == "pays")
        check("fast forms that pay their way, of " + str(len(judged_forms)), paying,
              len(judged_forms), at_least=True)


def web_pacing(root, build_dir, quick):
    """The browser build's pacing in headless Chromium, measured by tests/web/run_web.mjs: its
    figures, or None and the reason it was not measured."""
    node = shutil.which("node") or shutil.which("nodejs")
    snapshot = os.path.join(build_dir, "tools", "kestrin-snapshot")
    if node is None:
        return None, "node is not installed (scripts/setup web installs it)"
    if not os.path.isfile(snapshot):
        return None, f"{snapshot} is not built"
    print("bench: measuring the browser build in headless Chromium ...", file=sys.stderr,
          flush=True)
    with tempfile.TemporaryDirectory(prefix="kestrin-web-bench-") as tmp:
        out = os.path.join(tmp, "web.json")
        run = subprocess.run([node, os.path.join(root, "tests", "web", "run_web.mjs"),
                              "--source", root, "--snapshot", snapshot, "--measure-only",
                              "--measure", "2" if quick else "10", "--json", out],
                             capture_output=True, text=True)
        if run.returncode != 0 or not os.path.isfile(out):
            lines = (run.stdout + run.stderr).strip().splitlines()
            return None, lines[-1] if lines else f"run_web.mjs exited with {run.returncode}"
        with open(out, encoding="utf-8") as f:
            return json.load(f), None


def print_web_pacing(figures, note):
    print()
    if figures is None:
        print(f"browser: not measured ({note})")
        return
    rows = [
        ["frame interval", f"{figures['intervalMedianMs']:.2f}", f"{figures['intervalP99Ms']:.2f}",
         "-"],
        ["program's work per frame", f"{figures['workMedianMs']:.3f}",
         f"{figures['workP99Ms']:.3f}", f"{figures['workShare'] * 100:.1f}"],
        ["copy onto the canvas", f"{figures['copyMedianMs']:.3f}", f"{figures['copyP99Ms']:.3f}",
         f"{figures['copyShare'] * 100:.1f}"],
    ]
    headers = ["browser build (web preset)", "median ms", "p99 ms", "% of interval"]
    widths = [max(len(r[i]) for r in rows + [headers]) for i in range(len(headers))]
    print(f"browser: {figures['browser']} headless, {figures['frames']} frames in "
          f"{figures['seconds']:g} s ({figures['fps']:.1f} fps by the median interval)")
    for r in [headers, ["-" * w for w in widths]] + rows:
        print("  ".join(c.ljust(widths[0]) if i == 0 else c.rjust(widths[i])
                        for i, c in enumerate(r)))
    print("interval = from one frame shown to the next; work = the program (scene, renderer and "
          "paint in")
    print("wasm) from waking up to showing the frame; copy = the page turning it into canvas "
          "pixels.")
    if figures.get("browserCpuShare") is not None:
        print(f"Chromium's processes together used {figures['browserCpuShare'] * 100:.0f} % of one "
              f"CPU meanwhile.")


EXPLORER_SCENE = "explorer/torus_gouraud/1920x1080"


def explorer_cost(root, build_dir, args):
    """The renderer explorer's work per frame for the torus in Gouraud at 1920 x 1080, natively
    (the frame as kestrin-snapshot draws it, kestrin_bench's explorer scene) and in the browser
    (the explorer page in headless Chromium, tests/web/explorer_web.mjs --bench), measured in turn:
    native, browser, native again, so both see the machine as it is. Returns the figures, or None
    and the reason they were not measured."""
    node = shutil.which("node") or shutil.which("nodejs")
    program = os.path.join(build_dir, "bench", "kestrin_bench")
    snapshot = os.path.join(build_dir, "tools", "kestrin-snapshot")
    if node is None:
        return None, "node is not installed (scripts/setup web installs it)"
    for needed in (program, snapshot):
        if not os.path.isfile(needed):
            return None, f"{needed} is not built"
    print("bench: the explorer's frame natively and in headless Chromium ...", file=sys.stderr,
          flush=True)
    with tempfile.TemporaryDirectory(prefix="kestrin-explorer-bench-") as tmp:
        native = []
        for k in range(2):
            if k == 1:
                out = os.path.join(tmp, "explorer.json")
                run = subprocess.run([node, os.path.join(root, "tests", "web", "explorer_web.mjs"),
                                      "--source", root, "--snapshot", snapshot,
                                      "--browser", "chromium", "--bench", out],
                                     capture_output=True, text=True)
                if run.returncode != 0 or not os.path.isfile(out):
                    lines = (run.stdout + run.stderr).strip().splitlines()
                    return None, lines[-1] if lines else f"explorer_web.mjs exited with {run.returncode}"
                with open(out, encoding="utf-8") as f:
                    browser = json.load(f)
            report = run_benchmark(program, os.path.join(tmp, f"native{k}.json"), args, None, "",
                                   [f"--benchmark_filter=^{exact_pattern(EXPLORER_SCENE)}(/real_time)?$"],
                                   quiet=True)
            record = medians(report).get(EXPLORER_SCENE, {})
            if "time" not in record:
                return None, record.get("error", "kestrin_bench did not run the explorer scene")
            native.append(record["time"] * 1000.0)
    return {"native": native, "browser": browser}, None


def print_explorer_cost(figures, note):
    print()
    if figures is None:
        print(f"explorer: not measured ({note})")
        return
    native = statistics.mean(figures["native"])
    drawing, work = figures["browser"]["drawing"], figures["browser"]["work"]
    print(f"explorer: torus in Gouraud at 1920x1080, work per frame over one turn, in one run")
    rows = [
        ["native: kestrin-snapshot's frame (kestrin_bench)", f"{native:.2f}",
         " / ".join(f"{t:.2f}" for t in figures["native"]) + " before / after"],
        [f"browser: the page's program (wasm, {figures['browser']['browser']})",
         f"{drawing['meanMs']:.2f}",
         f"median {drawing['medianMs']:.2f}, p10 {drawing['p10Ms']:.2f}, p90 {drawing['p90Ms']:.2f}"],
        ["browser: with the copy onto the canvas", f"{work['meanMs']:.2f}",
         f"median {work['medianMs']:.2f}, p10 {work['p10Ms']:.2f}, p90 {work['p90Ms']:.2f}"],
    ]
    widths = [max(len(r[i]) for r in rows) for i in range(2)]
    for r in rows:
        print(f"  {r[0].ljust(widths[0])}  {r[1].rjust(widths[1])} ms  ({r[2]})")
    print(f"  wasm / native: {drawing['meanMs'] / native:.2f} (the program's drawing), "
          f"{work['meanMs'] / native:.2f} (with the canvas)")


def main(argv):
    args = parse_args(argv)
    sys.stdout.reconfigure(line_buffering=True)  # the table and the progress lines in order
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build_dir = os.path.abspath(args.build_dir or os.path.join(root, "build", "release"))
    cache = read_cache(build_dir)
    peer_built = build(build_dir, cache)
    bench_dir = os.path.join(build_dir, "bench")
    load_before = os.getloadavg()[0]

    with tempfile.TemporaryDirectory(prefix="kestrin-bench-") as tmp:
        # Only the scenes run here, by their exact names; the fast-form twins run on their own
        # below.
        runs = [(os.path.join(bench_dir, "kestrin_bench"), None, "kestrin", True)]
        peer1 = peerN = None
        peer_note = "not built (Debian: libosmesa6-dev, then reconfigure)"
        if peer_built:
            program = os.path.join(bench_dir, "osmesa_bench")
            # The suppressions only matter in sanitizer builds, where Mesa's own leaks would stop
            # the peer at exit.
            suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "osmesa.supp")
            base = dict(os.environ, GALLIUM_DRIVER="llvmpipe",
                        LSAN_OPTIONS=f"suppressions={suppressions}")
            env1 = dict(base, LP_NUM_THREADS="0")
            envN = dict(base)
            envN.pop("LP_NUM_THREADS", None)
            runs += [(program, env1, "llvmpipe, one thread", True),
                     (program, envN, "llvmpipe, default threads", False)]
        results = run_interleaved(runs, args, tmp)
        ours = results[0]
        if peer_built:
            peer1, peerN = results[1], results[2]
            peer_note = (f"OSMesa {gl_renderer(program, env1)}; gl-1t: LP_NUM_THREADS=0, gl-Nt: "
                         f"its default threads on {os.cpu_count()} CPUs")
        forms = fast_form_trials(os.path.join(bench_dir, "kestrin_bench"), tmp, args)
        frames = 3 if args.quick else CALLGRIND_FRAMES
        if "-fsanitize" in cache.get("CMAKE_CXX_FLAGS", ""):
            instructions, instr_note = None, "a sanitizer build does not run under valgrind"
        else:
            instructions, instr_note = callgrind_instructions(build_dir, tmp, frames)
        if "-fsanitize" in cache.get("CMAKE_CXX_FLAGS", ""):
            running, running_note = None, "a sanitizer build is not measured"
            sway, sway_note, gaps = None, running_note, []
        else:
            running, running_note, sway, sway_note, gaps = running_program_pairs(build_dir,
                                                                                  args.quick)

    build_type = cache.get("CMAKE_BUILD_TYPE") or "no build type"
    compiler = compiler_version(cache.get("CMAKE_CXX_COMPILER", "c++"))
    timing = ("quick mode: about one iteration each, times not meaningful" if args.quick else
              f"median of {args.repetitions} repetitions, at least {args.min_time:g} s each; "
              f"kestrin and the peer take turns scene by scene on one CPU, one repetition each")
    context = {"cpu": cpu_model(), "cpus": os.cpu_count(),
               "build": f"{build_type} build with {compiler}", "timing": timing,
               "load": f"1-minute load average {load_before:.1f} at the start, "
                       f"{os.getloadavg()[0]:.1f} at the end ({os.cpu_count()} CPUs)"}
    errors = print_table(ours, peer1, peerN, peer_note, instructions, instr_note, frames,
                         context)
    print_running_program(running, running_note)
    print_running_program(sway, sway_note, "sway", running, gaps)
    print_web_pacing(*web_pacing(root, build_dir, args.quick))
    print_explorer_cost(*explorer_cost(root, build_dir, args))
    judged_forms = print_fast_forms(forms, args.quick)
    if args.quick:
        print("\ngoals: not judged in quick mode")
    else:
        print_goals(ours, peer1, peerN, instructions, running, judged_forms, gaps)
    if build_type != "Release":
        print(f"\nnote: {build_dir} is a {build_type} build; timings are not representative")
    if errors:
        return 1
    if args.max_instructions is not None and instructions is None:
        print(f"\nno instruction count to hold against the limit ({instr_note})", file=sys.stderr)
        return 3
    if args.max_instructions is not None and instructions > args.max_instructions:
        print(f"\ninstructions per demo frame {instructions:,.0f} exceed the limit "
              f"{args.max_instructions:,}", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except BenchError as e:
        print(f"bench: {e}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
