#!/usr/bin/env python3
"""Offline replay of the quick-or-slow load shapes of wait_shapes.cpp (a call every 100 ms for
30 s, 1000 ms limit, answers of 5 ms or 900 ms, the same draws; the ramp), comparing rules for the
connection line with the all-knowing oracle: first come, first served, a call sent only when it
would be answered in time. No threads, no network: each rule sees only the outcomes it has had.
Then the shift: a kind answered 30 times at once and twice in 2 s (3 s limit), then every answer
in 300 ms, two threads of ten calls each in a 1500 ms scope, on one connection.

  python3 bench/line_replay.py

"served": answered in time; "cut": sent and ended unanswered (cut at its deadline, or given up);
"lost": cut, and served by the oracle; "unsent": never sent; "could": given up or cut though its
answer would have come in the time it had.

Rules:
  fifo       first come, first served, a call sent while it has any time left, never given up
  decline    a kind whose answers split quick and slow declines, before sending, a call with less
             time left than a slow answer, and sends first one that still has it
  giveup     a rule the line once had and no longer has: a kind answers quickly or slowly when its last 32 outcomes hold
             four answers or more, each at most a quarter of the slowest or at least two thirds of
             it, and one outcome in 8 or more is slow; a call of it sent with less time left than
             a slow answer is given up after half again the slowest quick answer, when another
             waits then; attempts given up in a row end the rule once as many slow answers, and one
             more, would be less likely than 1 in 50 (by the slow share before them)
  giveup-any the same without the slow share (any slow answer arms it)
  roomy      declines nothing, but a kind whose answers split quick and slow sends first a call that
             still has time for a slow answer
  late-T     a kind whose answers split quick and slow sends a call with less time left than a slow
             answer only once it has T ms or less left (soonest first), else first one that still
             has time for a slow answer, and otherwise leaves the connection idle until then: a
             slow answer cut so holds the connection T ms at most, and a quick one is served

Then the storm after a slow first answer, its callers starting one after another (as
storm-first-40ms-spread in wait_shapes.cpp: 64 threads, 20 calls each, one every 30/64 ms at the
start, a first answer of 40 ms and 5 ms ones after it, a 30 ms limit, one connection): each thread
calls again when its call ends; "first" sends the first in order of the deadlines while its kind
has no floor (two answers), "cut-bound" keeps the most time a cut had since the last answer and,
while the kind has no floor, sends first one with more time than that, else the last in order, and
sends away one with no more that waited more than half its time. Both then decline a call with
less time left than the floor and send the first in order of the others.

The line is fifo with the standing rules the replay does not model. giveup serves these shapes
nearly as the oracle does, but only because their answers are exactly 5 ms or 900 ms: a server
that sometimes answers between the two, or a stalled machine that holds a quick answer back, has
calls given up that would have been answered in time, which no window of recent answers can rule
out; the line does not give up a sent attempt.
"""
RT = 0.2        # a loopback round trip, ms
LIMIT = 1000.0  # ms
KEPT = 32


def draws(n, one_in):
    d, out = 12345, []
    for _ in range(n):
        d = (d * 1103515245 + 12345) & 0xffffffff
        out.append((d >> 16) % one_in == 0)
    return out


def shapes():
    s = {}
    for name, conns, one in [("1-in-4-2-connections", 2, 4), ("1-in-4-1-connection", 1, 4),
                             ("1-in-2-2-connections", 2, 2), ("1-in-2-1-connection", 1, 2),
                             ("1-in-8-1-connection", 1, 8)]:
        s[name] = (conns, [(100.0 * i, 900.0 if x else 5.0) for i, x in enumerate(draws(300, one))])
    s["bursts-1-connection"] = (1, [(100.0 * i, 900.0 if i % 25 >= 20 else 5.0) for i in range(300)])
    s["ramp-20-to-900ms"] = (1, [(100.0 * i, 20.0 + 880.0 * (i / 150.0 if i < 150 else (300 - i) / 150.0))
                                 for i in range(300)])
    return s


def oracle(conns, calls):
    free, served = [0.0] * conns, [False] * len(calls)
    for i, (at, svc) in enumerate(calls):
        k = min(range(conns), key=lambda j: free[j])
        end = max(at, free[k]) + svc + RT
        if end <= at + LIMIT:
            free[k], served[i] = end, True
    return served


class Fifo:
    def give_up_after(self, left, hist):
        return None

    def declines(self, left, hist):
        return False

    def choose(self, come, now, calls, hist):
        return min(come, key=lambda i: calls[i][0])


class GiveUp(Fifo):
    def __init__(self, slow_share=1 / 8, unlikely=1 / 50):
        self.slow_share, self.unlikely = slow_share, unlikely

    def reading(self, hist):
        h = hist[-KEPT:]
        answers = [t for t, what in h if what == "answer"]
        if len(answers) < 4:
            return None
        slowest = max(answers)
        quick = max([t for t in answers if t * 4 <= slowest], default=0)
        slow = min([t for t in answers if t * 3 >= slowest * 2], default=slowest)
        if quick <= 0 or any(t >= quick * 1.5 and t < slow for t in answers):
            return None
        run = 0
        while run < len(h) and h[-1 - run][1] == "gaveup":
            run += 1
        before = h[:len(h) - run]
        share = sum(1 for t, what in before if what != "answer" or t >= slow) / len(before)
        if share < self.slow_share or share ** (run + 1) < self.unlikely:
            return None
        return quick, slow

    def give_up_after(self, left, hist):
        r = self.reading(hist)
        return None if r is None or left >= r[1] else 1.5 * r[0]


class Decline(GiveUp):
    def __init__(self):
        super().__init__(0, 0)

    def give_up_after(self, left, hist):
        return None

    def declines(self, left, hist):
        r = self.reading(hist)
        return r is not None and left < r[1]

    def choose(self, come, now, calls, hist):
        r = self.reading(hist)
        if r is not None:
            roomy = [i for i in come if calls[i][0] + LIMIT - now >= r[1]]
            if roomy:
                return min(roomy, key=lambda i: calls[i][0])
        return min(come, key=lambda i: calls[i][0])


class Roomy(Decline):
    def declines(self, left, hist):
        return False


class Late(Roomy):
    def __init__(self, late):
        super().__init__()
        self.late = late

    def choose(self, come, now, calls, hist):
        r = self.reading(hist)
        due = [i for i in come if calls[i][0] + LIMIT - now <= self.late]
        if r is not None and due:
            return min(due, key=lambda i: calls[i][0])
        return super().choose(come, now, calls, hist)

    def idle_until(self, come, pending, now, calls, hist):
        r = self.reading(hist)
        if r is None or any(calls[i][0] + LIMIT - now >= r[1] or calls[i][0] + LIMIT - now <= self.late
                            for i in come):
            return None
        due = min(calls[i][0] for i in come) + LIMIT - self.late
        return min([due] + [calls[i][0] for i in pending if calls[i][0] > now])


def replay(conns, calls, rule):
    free, pending, hist = [0.0] * conns, list(range(len(calls))), []
    served, cut, unsent, could = set(), set(), set(), set()
    while pending:
        k = min(range(conns), key=lambda j: free[j])
        now = free[k]
        come = [i for i in pending if calls[i][0] <= now]
        if not come:
            free[k] = min(calls[i][0] for i in pending)
            continue
        until = getattr(rule, "idle_until", lambda *a: None)(come, pending, now, calls, hist)
        if until is not None:
            free[k] = until
            continue
        i = rule.choose(come, now, calls, hist)
        pending.remove(i)
        at, svc = calls[i]
        left, took = at + LIMIT - now, svc + RT
        if left <= 0 or rule.declines(left, hist):
            unsent.add(i)
            continue
        g = rule.give_up_after(left, hist)
        if g is not None and took > g:
            # given up at g, or when another call first waits after it
            waits = min((calls[j][0] for j in pending), default=float("inf"))
            at_g = max(now + g, waits)
            if at_g < now + min(took, left):
                free[k] = at_g
                hist.append((at_g - now, "gaveup"))
                cut.add(i)
                if took <= left:
                    could.add(i)
                continue
        if took <= left:
            free[k] = now + took
            hist.append((took, "answer"))
            served.add(i)
        else:
            free[k] = now + left
            hist.append((left, "cut"))
            cut.add(i)
    return served, cut, unsent, could


def shift(rule, per=10, threads=2, scope=1500.0, svc=300.0):
    hist = ([(5.0 + RT, "answer")] * 15 + [(2000.0 + RT, "answer")]) * 2
    free, calls_left, served = 0.0, [per] * threads, 0
    line = [(0.0, t) for t in range(threads)]  # (joined, thread), one connection
    while line:
        line.sort()
        joined, t = line.pop(0)
        now = max(free, joined)
        left, took = joined + scope - now, svc + RT
        g = rule.give_up_after(left, hist)
        waiting = any(j <= now + (g or 0) for j, _ in line)
        if g is not None and took > g and waiting:
            free = now + g
            hist.append((g, "gaveup"))
        elif took <= left:
            free = now + took
            hist.append((took, "answer"))
            served += 1
        else:
            free = now + left
            hist.append((left, "cut"))
        calls_left[t] -= 1
        if calls_left[t] > 0:
            line.append((free, t))
    return served


def storm(rule, threads=64, calls=20, limit=30.0, first=40.0, svc=5.0, spread=30.0 / 64):
    comes = [t * spread for t in range(threads)]  # each thread's call now: when it came
    made = [0] * threads
    answers, bound, free, sent_first = [], 0.0, 0.0, False
    served = cut = unsent = 0
    while True:
        active = [t for t in range(threads) if made[t] < calls]
        if not active:
            break
        now = free
        for t in active:  # calls whose deadline passed while they waited
            while made[t] < calls and comes[t] + limit <= now:
                unsent += 1
                made[t] += 1
                comes[t] += limit
        waiting = sorted((t for t in active if made[t] < calls and comes[t] <= now), key=lambda t: comes[t])
        if not waiting:
            free = min((comes[t] for t in active if made[t] < calls), default=now)
            continue
        floor = min(answers[-KEPT:]) if len(answers) >= 2 else None
        chosen = None
        if floor is not None or rule == "first":
            for t in waiting:
                if floor is not None and comes[t] + limit - now < floor:
                    unsent += 1  # declined
                    made[t] += 1
                    comes[t] = now
                    continue
                chosen = t
                break
        else:
            rest = []
            for t in waiting:
                left, waited = comes[t] + limit - now, now - comes[t]
                if left <= bound and waited > limit / 2:
                    unsent += 1  # declined
                    made[t] += 1
                    comes[t] = now
                else:
                    rest.append(t)
            over = [t for t in rest if comes[t] + limit - now > bound]
            chosen = over[0] if over else rest[-1] if rest else None
        if chosen is None:
            continue
        left = comes[chosen] + limit - now
        took = (svc if sent_first else first) + RT
        sent_first = True
        made[chosen] += 1
        if took <= left:
            served += 1
            answers.append(took)
            bound = 0.0
            free = comes[chosen] = now + took
        else:
            cut += 1
            bound = max(bound, left)
            free = comes[chosen] = now + left
    return served, cut, unsent


if __name__ == "__main__":
    rules = {"fifo": Fifo(), "decline": Decline(), "giveup": GiveUp(), "giveup-any": GiveUp(0, 1 / 50),
             "roomy": Roomy()}
    rules.update({f"late-{t}": Late(t) for t in (100, 200, 300, 500)})
    for name, (conns, calls) in shapes().items():
        o = oracle(conns, calls)
        print(f"{name}: oracle serves {sum(o)} of {len(calls)}")
        for rn, rule in rules.items():
            s, c, u, could = replay(conns, calls, rule)
            lost = sum(1 for i in c if o[i])
            print(f"  {rn:10s} served {len(s):3d} ({100 * len(s) / sum(o):5.1f} % of the oracle) cut {len(c):3d}"
                  f" lost {lost:3d} ({100 * lost / len(calls):4.1f} % of the calls) unsent {len(u):3d} could {len(could)}")
    print("shift: served of 20")
    for rn, rule in rules.items():
        print(f"  {rn:10s} {shift(rule)}")
    print("storm after a slow first answer, callers spread over the limit: served / cut / never sent of 1280")
    for rn in ("first", "cut-bound"):
        print(f"  {rn:10s} %d / %d / %d" % storm(rn))
