"""The Windows program under load: parallel downloads and CONNECT tunnels of
sizes around and above the relay's chunk sizes through hushnet.exe under Wine, while CPU
burners keep every core busy; every answer must arrive whole and equal to
what the origin sent. A short form of `make soak-windows`
(tools/soak_windows.py), bounded to well under a minute."""

import os
import sys
import unittest

import harness
from harness import Proxy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
import soak_windows  # noqa: E402  (the soak's origin, burners and clients)

SECONDS = 15
CLIENTS = 16


@unittest.skipUnless(harness.WINDOWS, 'the loaded run is for the Windows build')
class LoadedWindowsDownloads(unittest.TestCase):
    def setUp(self):
        harness.require_binary(self)

    def test_every_download_arrives_whole_while_the_machine_is_busy(self):
        origin = soak_windows.Origin()
        self.addCleanup(origin.close)
        with Proxy(settings={'autoRetry': 0}) as proxy:
            burners = soak_windows.Burners(os.cpu_count() or 4)
            try:
                results = soak_windows.run_load(proxy.port, origin, SECONDS, CLIENTS)
            finally:
                burners.stop()
            self.assertIsNone(proxy.proc.poll(), 'the program ended during the load')
        self.assertEqual(results.failures, [],
                         '%d of %d downloads failed' % (len(results.failures),
                                                        len(results.failures) + sum(results.ok.values())))
        # Every size was tried, so the chunk boundaries were crossed.
        self.assertEqual(sorted(results.ok), list(range(len(soak_windows.SIZES))))


if __name__ == '__main__':
    unittest.main()
