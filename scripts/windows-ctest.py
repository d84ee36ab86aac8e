#!/usr/bin/env python3
"""Runs the test suites of a cross build for Windows under wine, as ctest would run them.

The suites and their settings (timeout, working folder, resource locks) come from CTest's own
list of the build (ctest --show-only=json-v1), so a suite added to the project runs here without
a change. Qt Test writes nothing to wine's console, so each suite writes its results to a file
(-o FILE,txt) that is printed when it fails. Wine hands no QT_ variable from here to a
Windows program, so the suites' QT_QPA_PLATFORM=offscreen comes from the wine prefix's own
environment (set up by windows-env.sh), which also reaches the programs a suite starts. Two suites run at a time; suites sharing a resource lock never together.

usage: windows-ctest.py BUILD_DIR [REGEX]
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

PARALLEL = 2


def main():
    build = os.path.abspath(sys.argv[1])
    pattern = re.compile(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2] else None
    listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                        capture_output=True, text=True).stdout)
    tests = []
    for test in listing["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if pattern and not pattern.search(test["name"]):
            continue
        if props.get("DISABLED"):
            print(f"{test['name']}: disabled in CTest", flush=True)
            continue
        tests.append({"name": test["name"], "command": test["command"], "props": props})
    if not tests:
        print("no test matched", file=sys.stderr)
        return 1

    results = {}
    held = set()
    lock = threading.Condition()
    logs = tempfile.mkdtemp(prefix="windows-ctest-")
    started = time.time()

    def worker(queue):
        while True:
            with lock:
                test = None
                while queue:
                    free = [t for t in queue if not set(t["props"].get("RESOURCE_LOCK", [])) & held]
                    if free:
                        test = free[0]
                        queue.remove(test)
                        held.update(test["props"].get("RESOURCE_LOCK", []))
                        break
                    lock.wait()
                if test is None:
                    return
            result = run(test, logs)
            with lock:
                held.difference_update(test["props"].get("RESOURCE_LOCK", []))
                results[test["name"]] = result
                report(test["name"], result, len(results), len(tests))
                lock.notify_all()

    queue = list(tests)
    threads = [threading.Thread(target=worker, args=(queue,)) for _ in range(PARALLEL)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    # Programs a suite left running (wine keeps them apart from the suite's own process).
    left = subprocess.run(["wineserver", "-k"], capture_output=True)
    del left

    failed = [name for name, r in results.items() if not r["passed"]]
    passed = len(results) - len(failed)
    print(f"\nwindows tests: {passed} of {len(results)} suites passed under wine "
          f"in {time.time() - started:.0f} s")
    for name in failed:
        print(f"  failed: {name}")
    print(f"{passed} passed, {len(failed)} failed")
    return 1 if failed else 0


def run(test, logs):
    command = list(test["command"])
    exe = command[0]
    if not exe.lower().endswith(".exe"):
        return {"passed": False, "seconds": 0, "output": f"not a Windows program: {command}"}
    out = os.path.join(logs, test["name"] + ".txt")
    if os.path.exists(out):
        os.remove(out)
    args = ["wine", exe] + command[1:]
    args += ["-o", out + ",txt"]
    env = dict(os.environ)
    for assignment in test["props"].get("ENVIRONMENT", []):
        key, _, value = assignment.partition("=")
        env[key] = value
    timeout = float(test["props"].get("TIMEOUT", 1500))
    cwd = test["props"].get("WORKING_DIRECTORY")
    begin = time.time()
    # The console goes to a file, not a pipe: a program the suite started and left behind
    # would hold a pipe open and keep this waiting.
    with open(out + ".console", "wb") as console_file:
        process = subprocess.Popen(args, cwd=cwd, env=env, stdout=console_file,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        try:
            code = process.wait(timeout=timeout)
            timed_out = False
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            code = None
            timed_out = True
    with open(out + ".console", "rb") as console_file:
        console = console_file.read()
    seconds = time.time() - begin
    results = ""
    if os.path.exists(out):
        with open(out, encoding="utf-8", errors="replace") as f:
            results = f.read()
    totals = re.search(r"^Totals: (\d+) passed, (\d+) failed, (\d+) skipped", results, re.M)
    passed = code == 0 and totals is not None and totals.group(2) == "0"
    output = results + console.decode("utf-8", errors="replace")
    if timed_out:
        output += f"\n*** timed out after {timeout:.0f} s"
    elif code != 0:
        output += f"\n*** exit code {code}"
    return {"passed": passed, "seconds": seconds, "output": output,
            "totals": totals.group(0) if totals else "no results written"}


def report(name, result, done, total):
    status = "Passed" if result["passed"] else "***Failed"
    print(f"{done:3}/{total} {name:<28} {status:<10} {result['seconds']:6.1f} s  "
          f"{result.get('totals', '')}", flush=True)
    # Skipped cases are named with their reason, never passed over in silence; what the suites
    # measured (stack, memory, threads) and what they could not check is shown as well.
    for line in result["output"].splitlines():
        if line.startswith("SKIP   :") or line.startswith("QINFO  :"):
            print("      " + line, flush=True)
    if not result["passed"]:
        lines = result["output"].splitlines()
        interesting = [l for l in lines if not l.startswith("PASS   :")]
        print("\n".join("      " + l for l in interesting[-200:]), flush=True)


if __name__ == "__main__":
    sys.exit(main())
