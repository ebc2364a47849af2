#!/usr/bin/env python3
"""The call bench's mouth-to-ear matcher on synthetic click trains with a
known delay: it reads the delay whatever the offset between the two clients'
clocks, and refuses rather than prints a figure it cannot trust (a train that
repeats itself, too few clicks, a delay below zero)."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import call_bench  # noqa: E402

# The train the bench used before: ten gaps over and over, a period of 10.6 s.
PERIODIC_GAPS = [1000, 1300, 900, 1200, 800, 1100, 1400, 700, 1250, 950]


def periodic_train(seconds, first_ms):
    times, t, i = [], first_ms, 0
    while t + call_bench.CLICK_MS < seconds * 1000:
        times.append(t)
        t += PERIODIC_GAPS[i % len(PERIODIC_GAPS)]
        i += 1
    return times


def call(said_a, said_b, delay, clock, start=25000, length=20000):
    """The clicks each speaker file holds after a call of `length` ms from
    `start` (A's microphone clock) with a one-way `delay`, B's clock reading
    `clock` ms more than A's."""
    there = [s + delay + clock for s in said_a if start <= s < start + length]
    back = [s + delay - clock for s in said_b if start <= s - clock < start + length]
    return there, back


class CallBenchMatcherTest(unittest.TestCase):
    def setUp(self):
        self.said_a = call_bench.click_times(60, 1000, "caller")
        self.said_b = call_bench.click_times(90, 1500, "callee")

    def test_reads_the_delay_at_any_clock_offset(self):
        # Offsets at and around the old train's period and half period, either sign.
        for delay, clock in [(63, 0), (63, 5300), (140, -5300), (63, 10600), (250, 15000), (63, -12000)]:
            with self.subTest(delay=delay, clock=clock):
                there, back = call(self.said_a, self.said_b, delay, clock)
                self.assertEqual(set(call_bench.matched_delays(self.said_a, there)), {delay + clock})
                self.assertEqual(set(call_bench.matched_delays(self.said_b, back)), {delay - clock})

    def test_the_figure_from_the_speaker_files(self):
        """Through the files as the bench reads them: the clock offset cancels out."""
        work = tempfile.mkdtemp(prefix="call-bench-test-")
        self.addCleanup(shutil.rmtree, work)
        cases = [(63, 5300, "clock offset -5300 ms"), (-200, 5300, "refused")]
        for delay, clock, note_has in cases:
            with self.subTest(delay=delay):
                there, back = call(self.said_a, self.said_b, delay, clock, start=2000, length=15000)
                for name, times in (("callee", there), ("caller", back)):
                    call_bench.write_wav(os.path.join(work, "spk-%s-t.wav" % name), 23, times)
                delays, note = call_bench.mouth_to_ear(work, "t", self.said_a, self.said_b)
                self.assertIn(note_has, note)
                # Sound never arrives before it was said: no figure then.
                self.assertEqual([round(d) for d in delays], [delay] * len(delays) if delay >= 0 else [])

    def test_refuses_a_match_that_does_not_stand_out(self):
        old = periodic_train(60, 1000)
        there, _ = call(old, self.said_b, 63, 4000)
        cases = [
            # The old train one period off matches about as many clicks as at
            # the true offset (the bench once printed -5078 ms from it).
            ("a train that repeats", old, there),
            ("a single click heard", self.said_a, call(self.said_a, self.said_b, 63, 0)[0][:1]),
            ("nothing heard", self.said_a, []),
        ]
        for what, said, heard in cases:
            with self.subTest(what):
                self.assertEqual(call_bench.matched_delays(said, heard), [])


if __name__ == "__main__":
    unittest.main()
