# Runs a command and prints, as one JSON line, its exit status, its wall
# time, the processor time of it and its children, and the peak of the summed
# memory of it and every descendant, sampled every 20 ms. Its output goes to
# the file named first.
#   python3 bench/measure.py OUTPUT_FILE COMMAND...
import os, sys, time, subprocess, json
def tree_rss(root):
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except OSError:
            pass
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        try:
            with open(f"/proc/{pid}/statm") as f:
                total += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except OSError:
            pass
    return total
start = time.monotonic()
p = subprocess.Popen(sys.argv[2:], stdout=open(sys.argv[1], "wb"), stderr=subprocess.STDOUT)
peak = 0
while True:
    pid, status, usage = os.wait4(p.pid, os.WNOHANG)
    if pid:
        break
    peak = max(peak, tree_rss(p.pid))
    time.sleep(0.02)
wall = time.monotonic() - start
print(json.dumps({"status": os.waitstatus_to_exitcode(status), "wall": wall,
                  "cpu": usage.ru_utime + usage.ru_stime, "peak": peak}))
