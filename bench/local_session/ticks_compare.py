#!/usr/bin/env python3
"""Compare tick records (KVO_LOCAL_SESSION_TICKS files) of two builds at matched memory latency.
usage: bench/local_session/ticks_compare.py A1.txt[,A2.txt...] B1.txt[,B2.txt...]
Each measured tick line carries cpu= (tick on the thread CPU clock, us) and loads= (a chase of
dependent loads over 8 MB right after the tick, us: how fast the memory answered then). The machine's
memory latency swings by 2x within a run and the tick follows it (correlation ~0.85), so compare the two
builds' ticks inside the same loads band, not only their overall percentiles."""
import re, sys, statistics as st
def load(arg):
    rows = []
    for path in arg.split(','):
        for l in open(path):
            d = dict(re.findall(r'(\w+)=([\d.]+)', l))
            if 'cpu' in d and 'loads' in d:
                rows.append((float(d['cpu']), float(d['loads'])))
    return rows
def pct(v, q):
    v = sorted(v); return v[min(len(v) - 1, int(len(v) * q))] if v else float('nan')
a, b = load(sys.argv[1]), load(sys.argv[2])
for name, r in (('A', a), ('B', b)):
    c = [x[0] for x in r]
    print(f"{name}: {len(r)} ticks  cpu p50 {pct(c,.5):.1f}  p90 {pct(c,.9):.1f}  p99 {pct(c,.99):.1f}  loads p50 {pct([x[1] for x in r],.5):.0f}")
allloads = sorted(x[1] for x in a + b)
edges = [pct(allloads, q) for q in (0, .2, .4, .6, .8)] + [float('inf')]
print("loads band        A n  A p50  A p90 |  B n  B p50  B p90 | B/A p50")
ratios = []
for lo, hi in zip(edges, edges[1:]):
    ca = [x[0] for x in a if lo <= x[1] < hi]; cb = [x[0] for x in b if lo <= x[1] < hi]
    if ca and cb:
        ratios.append(pct(cb, .5) / pct(ca, .5))
        print(f"{lo:6.0f}-{hi:<8.0f} {len(ca):5d} {pct(ca,.5):6.1f} {pct(ca,.9):6.1f} | {len(cb):4d} {pct(cb,.5):5.1f} {pct(cb,.9):6.1f} | {ratios[-1]:.3f}")
if ratios: print(f"mean B/A over bands: {st.mean(ratios):.3f}")
