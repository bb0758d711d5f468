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

Last, a standing line with many kinds, server-paced (server-80-kinds-and-a-slow-one-1-connection
in wait_shapes.cpp: a call every 8 ms of 81 kinds in rotation, 300 ms limit, the server answering
every 81st attempt it receives in 400 ms and the others in 5 ms, whichever call they belong to),
and overload-1-connection (one kind) beside it: first come first served, and the line's rules for
a standing line (`line_rule`), a call of a kind without a floor served after every call whose kind
has answered ("line", as the line does) or in its order among those with time to spare ("tried"),
with a host adding 0 to 3 ms to every answer. At this load the line seldom empties once a cut has
made it stand; served after the others, the kinds that had no floor when it began to stand are
passed over at every hand-over, run out, and never answer twice. (`line_rule` takes several
connections too; on the quick-or-slow shapes over two, it declines more calls than the line does,
so it is not used there.)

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


def line_rule(calls, limit, paced=None, jitter=0.0, standing_rule=True, untold_in_order=False, why=None, conns=1,
              one_answer=True, declined=None):
    """`conns` connections (one by default), every call `limit` ms; calls are (arrival, service ms, kind). Server-paced
    (`paced` given), the n-th attempt sent takes paced[n % len(paced)] whichever call it is.
    `jitter` is what a host adds to each answer (a wake-up, a busy core): it is in the answer's time
    and in the record. With `standing_rule` false this is first come, first served (every call
    sent while it has time left, as with no waiting rule); else the line's rules: a waiter with
    less time than its kind's floor declines, and once the line stands (a deadline passed in it
    with others waiting, or an attempt that had waited was cut after sending) the connection goes
    to the first with half again its kind's slowest recent answer left (of a kind with one answer,
    half again that one; with `one_answer` false, as the line was before, such a call is of a kind
    without a floor), else the first with half again its floor, else the first of a kind without a
    floor, else the last; those ahead of it
    that would decline are sent away. A call of a kind without a floor (and with more time left
    than its cut bound) goes after both groups, as in the line; with `untold_in_order`, a rule
    tried and not taken, in its order with the first group. A cut is kept as its kind's bound until the kind's next answer:
    one of a kind without a floor with no more time left is not among those of a kind without a
    floor, and, with no answer of its kind counted and more than half its time spent waiting,
    declines. Answers: served, cut, never sent; `why` (a dict), when given, counts the calls never
    sent by why: "deadline" (run out in the line), "no answer, cut bound" (its kind never answered,
    and it had no more time than a cut of it), "typical" (it waited more than half its time and had
    less than half again its kind's typical answer left), "floor" (less than its kind's fastest);
    `declined` (a list), when given, gains (call, why, ms left, (floor, typical, slowest)) for each
    call that declined."""
    why = {} if why is None else why

    def count(i, now):
        at, _, kind = calls[i]
        st, left = stats(kind), at + limit - now
        reason = "no answer, cut bound" if st is None else "floor" if left < st[0] else "typical"
        why[reason] = why.get(reason, 0) + 1
        if declined is not None:
            declined.append((i, reason, round(left), st))
    record, bound, frees, sent, standing = {}, {}, [0.0] * conns, 0, False
    waiting, nxt, served, cut, unsent = [], 0, 0, 0, 0
    # What an attempt sent tells of its kind, by when: an answer at its end, a cut at its deadline.
    # With one connection the next hand-over comes after it; with more, another may come first.
    told = []  # (when, kind, answer ms or None, time the cut had)

    def learn(now):
        told.sort(key=lambda t: t[0])
        while told and told[0][0] <= now:
            _, kind, took, had = told.pop(0)
            if took is not None:
                record.setdefault(kind, []).append(took)
                bound.pop(kind, None)
            else:
                bound[kind] = max(bound.get(kind, 0.0), had)

    def stats(kind):
        answers = sorted(record.get(kind, [])[-KEPT:])
        if len(answers) < 2:
            return None
        return answers[0], answers[(len(answers) - 1) // 2], answers[-1]  # floor, typical, slowest

    def declines(i, now):
        at, _, kind = calls[i]
        left, st = at + limit - now, stats(kind)
        if now <= at:
            return False
        if st is None:  # with no answer counted, one that waited over half its time and has no more than a cut had
            return not record.get(kind) and now - at > limit / 2 and left <= bound.get(kind, 0.0)
        return left < st[0] or (now - at > limit / 2 and left < 1.5 * st[1])

    while nxt < len(calls) or waiting:
        k = min(range(conns), key=lambda j: frees[j])
        free = frees[k]
        while nxt < len(calls) and calls[nxt][0] <= free:
            waiting.append(nxt)
            nxt += 1
        if not waiting:
            standing = False
            frees[k] = calls[nxt][0]
            continue
        now = free
        learn(now)
        expired = [i for i in waiting if calls[i][0] + limit <= now]
        if expired:
            waiting = [i for i in waiting if i not in expired]
            unsent += len(expired)
            why["deadline"] = why.get("deadline", 0) + len(expired)
            standing = standing or bool(waiting)
            continue
        if not standing_rule:
            chosen = waiting[0]
        else:
            if standing:
                def first(test):
                    return next((i for i in waiting if test(i)), None)
                left = lambda i: calls[i][0] + limit - now
                untold = lambda i: not stats(calls[i][2]) and left(i) > bound.get(calls[i][2], 0.0)
                once = lambda i: (one_answer and len(record.get(calls[i][2], [])) == 1
                                  and left(i) > bound.get(calls[i][2], 0.0) and left(i) >= 1.5 * record[calls[i][2]][0])
                chosen = first(lambda i: (stats(calls[i][2]) and left(i) >= 1.5 * stats(calls[i][2])[2])
                               or once(i) or (untold_in_order and untold(i)))
                if chosen is None:
                    chosen = first(lambda i: stats(calls[i][2]) and left(i) >= 1.5 * stats(calls[i][2])[0])
                if chosen is None:
                    chosen = first(untold)
                if chosen is None:
                    chosen = waiting[-1]
                ahead = [i for i in waiting[:waiting.index(chosen)] if declines(i, now)]
                waiting = [i for i in waiting if i not in ahead]
                unsent += len(ahead)
                for i in ahead:
                    count(i, now)
            else:
                chosen = waiting[0]
            if declines(chosen, now):
                waiting.remove(chosen)
                unsent += 1
                count(chosen, now)
                continue
        waiting.remove(chosen)
        at, svc, kind = calls[chosen]
        svc = paced[sent % len(paced)] if paced else svc
        sent += 1
        left, took = at + limit - now, svc + RT + jitter
        if took <= left:
            served += 1
            told.append((now + took, kind, took, 0.0))
            frees[k] = now + took
        else:
            cut += 1
            told.append((now + left, kind, None, left))
            frees[k] = now + left + RT  # a cut closes the connection: a new one is opened
            standing = standing or now > at
    return served, cut, unsent


def server_80_kinds():
    """server-80-kinds-and-a-slow-one-1-connection of wait_shapes.cpp: 81 kinds in rotation, a call
    every 8 ms, 300 ms limit; the server answers every 81st attempt in 400 ms, the rest in 5 ms."""
    paced = [400.0] + [5.0] * 80
    return [(8.0 * i, paced[i % 81], i % 81) for i in range(1000)], 300.0, paced


def overload_1_connection():
    """overload-1-connection of wait_shapes.cpp: a call every 4 ms answered in 3 to 7 ms, 30 ms
    limit, one kind."""
    return [(4.0 * i, 3.0 + (i * 7) % 5, 0) for i in range(500)], 30.0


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
    calls, limit, paced = server_80_kinds()
    o = overload_1_connection()
    print("a standing line, first come first served beside it (served / cut / never sent), a call of a kind"
          " with one answer served with those with time to spare (line), after every call of a kind with a floor"
          " (before: the line before that rule), every call of a kind without a floor in its order (tried):")
    print("  server-80-kinds-and-a-slow-one-1-connection, 1000 calls; overload-1-connection, 500 calls")
    for jitter in (0.0, 0.5, 1.0, 2.0, 3.0):
        row = []
        for shape in ((calls, limit, paced), o):
            row.append("fifo %d / %d / %d  before %d / %d / %d  line %d / %d / %d  tried %d / %d / %d" % (
                line_rule(*shape, jitter=jitter, standing_rule=False)
                + line_rule(*shape, jitter=jitter, one_answer=False) + line_rule(*shape, jitter=jitter)
                + line_rule(*shape, jitter=jitter, one_answer=False, untold_in_order=True)))
        print(f"  host adds {jitter:3.1f} ms  " + "  |  ".join(row))
    for name, rule in (("before", dict(one_answer=False)), ("line", {}),
                       ("tried", dict(one_answer=False, untold_in_order=True))):
        why = {}
        line_rule(calls, limit, paced, 1.0, why=why, **rule)
        print(f"  server-80-kinds, host adds 1.0 ms, {name}: never sent for " +
              ", ".join(f"{reason} {n}" for reason, n in sorted(why.items())))
    print("quick-or-slow answers (5 or 900 ms, one in 2 slow), a call every 100 ms, 1000 ms limit: first come"
          " first served and the line (served / cut / never sent), and the calls the line declines")
    for name in ("1-in-2-2-connections", "1-in-2-1-connection"):
        conns, quick_or_slow = shapes()[name]
        quick_or_slow = [(at, svc, 0) for at, svc in quick_or_slow]
        declined = []
        print(f"  {name}: fifo %d / %d / %d  line %d / %d / %d; declined: " % (
            line_rule(quick_or_slow, 1000.0, conns=conns, standing_rule=False)
            + line_rule(quick_or_slow, 1000.0, conns=conns, declined=declined))
            + (", ".join(f"call {i} ({why}, {left} ms left; " + ("no floor" if st is None else
                         f"floor / typical / slowest {st[0]:.0f} / {st[1]:.0f} / {st[2]:.0f} ms") + ")"
                         for i, why, left, st in declined) or "none"))
